#include "base/kernel.h"

#include <cstdlib>

#if FILE_SCANNER_X86
#include <cpuid.h>
#endif
#if FILE_SCANNER_NEON && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace file_scanner {

namespace {

struct kernel_set {
  std::array<kernel, kernel_table.size()> list{};
  std::size_t count = 0;
};

kernel_set kernels_with(feature_set features) {
  kernel_set set;
  for (const kernel_info& info : kernel_table) {
    if ((info.needs & ~features) == 0) set.list[set.count++] = info.id;
  }
  return set;
}

constexpr feature_set feature(std::string_view name) {
  for (std::size_t i = 0; i < feature_names.size(); ++i) {
    if (feature_names[i] == name) return feature_set{1} << i;
  }
  return 0;
}

#if FILE_SCANNER_X86
// What the processor and the system offer, from the few CPUID leaves that
// name these instructions. The compiler's own __builtin_cpu_supports would
// read every leaf at start-up, in a constructor that every run pays for: on a
// virtual machine each CPUID traps to the host, and together they cost a
// tenth of an empty run.
cpuid_words read_cpuid() {
  cpuid_words w;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return w;
  w.highest_leaf = a;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return w;
  w.leaf1_ecx = c;
  if ((c & bit_OSXSAVE) == 0 || w.highest_leaf < 7) return w;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  w.xcr0 = low;
  __cpuid_count(7, 0, a, b, c, d);
  w.leaf7_ebx = b;
  w.leaf7_ecx = c;
  return w;
}
#endif

// The features of kernel_table that this processor has, read the way its
// family tells them. A processor family with kernels of its own adds its
// reading here, under its macro of base/target.h.
feature_set processor_features() {
#if FILE_SCANNER_X86
  return x86_features(read_cpuid());
#elif FILE_SCANNER_SIMD128
  return feature("simd128");
#elif FILE_SCANNER_NEON && defined(__linux__)
  return arm64_features(getauxval(AT_HWCAP));
#elif FILE_SCANNER_NEON
  // Advanced SIMD is part of the base instruction set.
  return feature("asimd");
#else
  return 0;
#endif
}

const kernel_set& kernels() {
  static const kernel_set set = kernels_with(processor_features());
  return set;
}

}  // namespace

feature_set x86_features(const cpuid_words& w) {
  // The bits of the leaves that name the instructions.
  constexpr unsigned leaf1_ssse3 = 1u << 9, leaf1_popcnt = 1u << 23, leaf1_osxsave = 1u << 27;
  constexpr unsigned leaf7b_avx2 = 1u << 5, leaf7b_bmi2 = 1u << 8;
  constexpr unsigned leaf7b_avx512f = 1u << 16, leaf7b_avx512bw = 1u << 30;
  constexpr unsigned leaf7c_avx512vbmi = 1u << 1, leaf7c_avx512vbmi2 = 1u << 6;
  feature_set f = 0;
  const auto add = [&f](bool has, std::string_view name) {
    if (has) f |= feature(name);
  };
  add((w.leaf1_ecx & leaf1_ssse3) != 0, "ssse3");
  add((w.leaf1_ecx & leaf1_popcnt) != 0, "popcnt");
  // The wide registers count only where the system saves them on a switch:
  // XMM and YMM state for AVX2; opmask and all of ZMM state for AVX-512.
  if ((w.leaf1_ecx & leaf1_osxsave) == 0 || w.highest_leaf < 7) return f;
  const bool ymm_saved = (w.xcr0 & 0x6) == 0x6;
  const bool zmm_saved = (w.xcr0 & 0xe6) == 0xe6;
  add(ymm_saved && (w.leaf7_ebx & leaf7b_avx2) != 0, "avx2");
  add((w.leaf7_ebx & leaf7b_bmi2) != 0, "bmi2");
  add(zmm_saved && (w.leaf7_ebx & leaf7b_avx512f) != 0, "avx512f");
  add(zmm_saved && (w.leaf7_ebx & leaf7b_avx512bw) != 0, "avx512bw");
  // Byte permutation (VBMI) and compression (VBMI2) on 64-byte registers.
  add(zmm_saved && (w.leaf7_ecx & leaf7c_avx512vbmi) != 0, "avx512vbmi");
  add(zmm_saved && (w.leaf7_ecx & leaf7c_avx512vbmi2) != 0, "avx512vbmi2");
  return f;
}

feature_set arm64_features(unsigned long hwcap) {
  // Linux's numbering (HWCAP_ASIMD); every 64-bit ARM processor that Linux
  // runs on has it.
  constexpr unsigned long hwcap_asimd = 1ul << 1;
  return (hwcap & hwcap_asimd) != 0 ? feature("asimd") : 0;
}

std::vector<kernel> kernels_for(feature_set features) {
  const kernel_set set = kernels_with(features);
  return {set.list.begin(), set.list.begin() + static_cast<std::ptrdiff_t>(set.count)};
}

std::vector<kernel> kernels_for(const cpuid_words& words) {
  return kernels_for(x86_features(words));
}

std::span<const kernel> available_kernels() {
  const kernel_set& set = kernels();
  return {set.list.data(), set.count};
}

kernel default_kernel() {
  static const kernel chosen = [] {
    const std::span<const kernel> all = available_kernels();
    if (const char* name = std::getenv("FILE_SCANNER_KERNEL")) {
      for (const kernel k : all) {
        if (kernel_name(k) == name) return k;
      }
    }
    return all.back();
  }();
  return chosen;
}

kernel runnable_kernel(kernel k) {
  const std::span<const kernel> all = available_kernels();
  for (const kernel each : all) {
    if (each == k) return k;
  }
  return all.back();
}

std::string_view kernel_name(kernel k) {
  const auto i = static_cast<std::size_t>(k);
  return i < kernel_table.size() ? kernel_table[i].name : kernel_table[0].name;
}

}  // namespace file_scanner
