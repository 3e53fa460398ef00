#include "base/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace file_scanner {
namespace {

// CI runs the whole suite once for each kernel, by FILE_SCANNER_KERNEL: this
// says which one the passes run, and skips, visibly, where the processor
// lacks the one asked for.
TEST(Kernel, TheEnvironmentChoosesTheDefault) {
  const std::span<const kernel> all = available_kernels();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), kernel::plain);
  const char* const name = std::getenv("FILE_SCANNER_KERNEL");
  if (name == nullptr || *name == '\0') {
    EXPECT_EQ(default_kernel(), all.back());
    return;
  }
  for (const kernel k : all) {
    if (kernel_name(k) == std::string_view(name)) {
      EXPECT_EQ(default_kernel(), k);
      return;
    }
  }
  GTEST_SKIP() << "FILE_SCANNER_KERNEL=" << name << " is no kernel this processor runs; the passes"
               << " run " << kernel_name(default_kernel());
}

// A kernel named by a caller runs as itself where the processor has it, and
// otherwise as the fastest one it has: never as instructions it lacks.
TEST(Kernel, AKernelThisProcessorLacksRunsAsTheFastestItHas) {
  const std::span<const kernel> all = available_kernels();
  for (const kernel_info& info : kernel_table) {
    const kernel k = info.id;
    const bool has = std::find(all.begin(), all.end(), k) != all.end();
    EXPECT_EQ(runnable_kernel(k), has ? k : all.back()) << kernel_name(k);
  }
}

// The bits each kernel needs, by the processor manuals' numbering; each
// case takes one away from a processor that has them all.
TEST(Kernel, AKernelIsTakenOnlyWhereEveryFeatureItUsesIsThere) {
  constexpr cpuid_words everything{
      .highest_leaf = 7,
      .leaf1_ecx = 1u << 9 | 1u << 23 | 1u << 27,            // SSSE3, POPCNT, OSXSAVE
      .leaf7_ebx = 1u << 5 | 1u << 8 | 1u << 16 | 1u << 30,  // AVX2, BMI2, AVX512F, AVX512BW
      .leaf7_ecx = 1u << 1 | 1u << 6,                        // AVX512_VBMI, AVX512_VBMI2
      .xcr0 = 0xe7,  // x87, XMM, YMM, opmask, ZMM0-15 upper, ZMM16-31
  };
  const struct {
    const char* lacking;
    void (*take)(cpuid_words&);
    kernel fastest;
  } cases[] = {
      {"nothing", [](cpuid_words&) {}, kernel::avx512},
      {"leaf 7", [](cpuid_words& w) { w.highest_leaf = 6; }, kernel::ssse3},
      {"SSSE3", [](cpuid_words& w) { w.leaf1_ecx &= ~(1u << 9); }, kernel::lookup},
      {"POPCNT", [](cpuid_words& w) { w.leaf1_ecx &= ~(1u << 23); }, kernel::lookup},
      {"OSXSAVE", [](cpuid_words& w) { w.leaf1_ecx &= ~(1u << 27); }, kernel::ssse3},
      {"YMM state", [](cpuid_words& w) { w.xcr0 &= ~0x4u; }, kernel::ssse3},
      {"AVX2", [](cpuid_words& w) { w.leaf7_ebx &= ~(1u << 5); }, kernel::ssse3},
      {"BMI2", [](cpuid_words& w) { w.leaf7_ebx &= ~(1u << 8); }, kernel::ssse3},
      {"opmask state", [](cpuid_words& w) { w.xcr0 &= ~0x20u; }, kernel::avx2},
      {"ZMM0-15 upper state", [](cpuid_words& w) { w.xcr0 &= ~0x40u; }, kernel::avx2},
      {"ZMM16-31 state", [](cpuid_words& w) { w.xcr0 &= ~0x80u; }, kernel::avx2},
      {"AVX512F", [](cpuid_words& w) { w.leaf7_ebx &= ~(1u << 16); }, kernel::avx2},
      {"AVX512BW", [](cpuid_words& w) { w.leaf7_ebx &= ~(1u << 30); }, kernel::avx2},
      {"AVX512_VBMI", [](cpuid_words& w) { w.leaf7_ecx &= ~(1u << 1); }, kernel::avx2},
      {"AVX512_VBMI2", [](cpuid_words& w) { w.leaf7_ecx &= ~(1u << 6); }, kernel::avx2},
  };
  for (const auto& c : cases) {
    cpuid_words w = everything;
    c.take(w);
    std::vector<kernel> expected;
    for (int k = 0; k <= static_cast<int>(c.fastest); ++k)
      expected.push_back(static_cast<kernel>(k));
    EXPECT_EQ(kernels_for(w), expected) << "lacking " << c.lacking;
  }
}

// 64-bit ARM: the neon kernels need Advanced SIMD alone (HWCAP_ASIMD, bit 1
// of Linux's AT_HWCAP); the other bits say nothing to them.
TEST(Kernel, NeonIsTakenWhereTheSystemSaysTheProcessorHasAdvancedSimd) {
  const std::vector<kernel> simple = {kernel::plain, kernel::lookup};
  const std::vector<kernel> neon = {kernel::plain, kernel::lookup, kernel::neon};
  const struct {
    const char* hwcap;
    unsigned long bits;
    const std::vector<kernel>& expected;
  } cases[] = {
      {"nothing", 0, simple},
      {"FP", 1ul << 0, simple},
      {"ASIMD", 1ul << 1, neon},
      {"FP, ASIMD, AES, CRC32, ATOMICS", 0x1ul | 0x2ul | 0x8ul | 0x80ul | 0x100ul, neon},
      {"everything but ASIMD", ~(1ul << 1), simple},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kernels_for(arm64_features(c.bits)), c.expected) << c.hwcap;
  }
}

// This processor's kernels against its features as the system lists them,
// read apart from the program's own reading.
TEST(Kernel, TheKernelsAreThoseThisProcessorsFeaturesAllow) {
#if defined(__linux__) && defined(__x86_64__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::set<std::string> flags;
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string flag; words >> flag;) flags.insert(flag);
    break;
  }
  ASSERT_FALSE(flags.empty()) << "no flags in /proc/cpuinfo";
  const auto has = [&](std::initializer_list<const char*> names) {
    return std::all_of(names.begin(), names.end(), [&](const char* n) { return flags.count(n); });
  };
  std::vector<kernel> expected = {kernel::plain, kernel::lookup};
  if (has({"ssse3", "popcnt"})) {
    expected.push_back(kernel::ssse3);
    if (has({"avx2", "bmi2"})) {
      expected.push_back(kernel::avx2);
      if (has({"avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2"})) {
        expected.push_back(kernel::avx512);
      }
    }
  }
  const std::span<const kernel> all = available_kernels();
  EXPECT_EQ(std::vector<kernel>(all.begin(), all.end()), expected);
#elif defined(__linux__) && FILE_SCANNER_NEON
  // The auxiliary vector as the system handed it to this process, read as
  // a file (pairs of 64-bit words, type then value, ended by type 0).
  std::ifstream auxv("/proc/self/auxv", std::ios::binary);
  constexpr std::uint64_t at_hwcap = 16;
  std::uint64_t pair[2] = {};
  bool found = false;
  std::uint64_t hwcap = 0;
  while (auxv.read(reinterpret_cast<char*>(pair), sizeof pair) && pair[0] != 0) {
    if (pair[0] == at_hwcap) {
      hwcap = pair[1];
      found = true;
    }
  }
  ASSERT_TRUE(found) << "no AT_HWCAP in /proc/self/auxv";
  std::vector<kernel> expected = {kernel::plain, kernel::lookup};
  if ((hwcap & (1u << 1)) != 0) expected.push_back(kernel::neon);
  const std::span<const kernel> all = available_kernels();
  EXPECT_EQ(std::vector<kernel>(all.begin(), all.end()), expected);
#else
  GTEST_SKIP() << "the features are read apart from the program only from Linux's /proc/cpuinfo "
                  "on x86-64 and /proc/self/auxv on 64-bit ARM";
#endif
}

}  // namespace
}  // namespace file_scanner
