#include "base/kernel.h"

#include <array>
#include <cstddef>
#include <cstdlib>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif
#if FILE_SCANNER_NEON_KERNELS && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace file_scanner {

namespace {

struct kernel_set {
  std::array<kernel, 7> list{};
  std::size_t count = 0;
};

// What the processor and the system offer, from the few CPUID leaves that
// name these instructions. The compiler's own __builtin_cpu_supports would
// read every leaf at start-up, in a constructor that every run pays for: on a
// virtual machine each CPUID traps to the host, and together they cost a
// tenth of an empty run.
struct features {
  bool ssse3 = false, popcnt = false, avx2 = false, bmi2 = false, avx512 = false;
};

features decode_features(const cpuid_words& w) {
  // The bits of the leaves that name the instructions.
  constexpr unsigned leaf1_ssse3 = 1u << 9, leaf1_popcnt = 1u << 23, leaf1_osxsave = 1u << 27;
  constexpr unsigned leaf7b_avx2 = 1u << 5, leaf7b_bmi2 = 1u << 8;
  constexpr unsigned leaf7b_avx512f = 1u << 16, leaf7b_avx512bw = 1u << 30;
  constexpr unsigned leaf7c_avx512vbmi = 1u << 1, leaf7c_avx512vbmi2 = 1u << 6;
  features f;
  f.ssse3 = (w.leaf1_ecx & leaf1_ssse3) != 0;
  f.popcnt = (w.leaf1_ecx & leaf1_popcnt) != 0;
  // The wide registers count only where the system saves them on a switch:
  // XMM and YMM state for AVX2; opmask and all of ZMM state for AVX-512.
  if ((w.leaf1_ecx & leaf1_osxsave) == 0 || w.highest_leaf < 7) return f;
  const bool ymm_saved = (w.xcr0 & 0x6) == 0x6;
  const bool zmm_saved = (w.xcr0 & 0xe6) == 0xe6;
  f.avx2 = ymm_saved && (w.leaf7_ebx & leaf7b_avx2) != 0;
  f.bmi2 = (w.leaf7_ebx & leaf7b_bmi2) != 0;
  // Byte permutation (VBMI) and compression (VBMI2) on 64-byte registers.
  f.avx512 = zmm_saved && (w.leaf7_ebx & leaf7b_avx512f) != 0 &&
             (w.leaf7_ebx & leaf7b_avx512bw) != 0 && (w.leaf7_ecx & leaf7c_avx512vbmi) != 0 &&
             (w.leaf7_ecx & leaf7c_avx512vbmi2) != 0;
  return f;
}

kernel_set kernels_with(const features& f, bool vector_kernels) {
  kernel_set set;
  set.list[set.count++] = kernel::plain;
  set.list[set.count++] = kernel::lookup;
  if (vector_kernels && f.ssse3 && f.popcnt) {
    set.list[set.count++] = kernel::ssse3;
    if (f.avx2 && f.bmi2) {
      set.list[set.count++] = kernel::avx2;
      if (f.avx512) set.list[set.count++] = kernel::avx512;
    }
  }
  return set;
}

#if defined(__x86_64__) && defined(__GNUC__)
constexpr bool x86_kernels = true;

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
#else
constexpr bool x86_kernels = false;

[[maybe_unused]] cpuid_words read_cpuid() {
  return {};
}
#endif

// Advanced SIMD (HWCAP_ASIMD in Linux's numbering), the one feature the
// neon kernels use. Every 64-bit ARM processor that Linux runs on has it.
constexpr unsigned long hwcap_asimd = 1ul << 1;

kernel_set kernels_with_hwcap(unsigned long hwcap) {
  kernel_set set;
  set.list[set.count++] = kernel::plain;
  set.list[set.count++] = kernel::lookup;
  if ((hwcap & hwcap_asimd) != 0) set.list[set.count++] = kernel::neon;
  return set;
}

// 64-bit ARM reads its features from the system, not from the processor.
#if FILE_SCANNER_NEON_KERNELS
kernel_set detect() {
#if defined(__linux__)
  return kernels_with_hwcap(getauxval(AT_HWCAP));
#else
  return kernels_with_hwcap(hwcap_asimd);
#endif
}
#else
kernel_set detect() {
  kernel_set set = kernels_with(decode_features(read_cpuid()), x86_kernels);
#if defined(__wasm_simd128__)
  // Built with 128-bit SIMD: a runtime that loads the module validates it.
  // Not part of the x86 rule that kernels_for applies to CPUID words.
  set.list[set.count++] = kernel::simd128;
#endif
  return set;
}
#endif

const kernel_set& kernels() {
  static const kernel_set set = detect();
  return set;
}

}  // namespace

std::vector<kernel> kernels_for(const cpuid_words& words) {
  const kernel_set set = kernels_with(decode_features(words), true);
  return {set.list.begin(), set.list.begin() + static_cast<std::ptrdiff_t>(set.count)};
}

std::vector<kernel> kernels_for_hwcap(unsigned long hwcap) {
  const kernel_set set = kernels_with_hwcap(hwcap);
  return {set.list.begin(), set.list.begin() + static_cast<std::ptrdiff_t>(set.count)};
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
  switch (k) {
    case kernel::plain:
      return "plain";
    case kernel::lookup:
      return "lookup";
    case kernel::ssse3:
      return "ssse3";
    case kernel::avx2:
      return "avx2";
    case kernel::avx512:
      return "avx512";
    case kernel::simd128:
      return "simd128";
    case kernel::neon:
      return "neon";
  }
  return "plain";
}

}  // namespace file_scanner
