#include "base/kernel.h"

#include <array>
#include <cstdlib>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace file_scanner {

namespace {

struct kernel_set {
  std::array<kernel, 5> list{};
  std::size_t count = 0;
};

#if defined(__x86_64__) && defined(__GNUC__)
// What the processor and the system offer, from the few CPUID leaves that
// name these instructions. The compiler's own __builtin_cpu_supports would
// read every leaf at start-up, in a constructor that every run pays for: on a
// virtual machine each CPUID traps to the host, and together they cost a
// tenth of an empty run.
struct features {
  bool ssse3 = false, popcnt = false, avx2 = false, bmi2 = false, avx512 = false;
};

features read_features() {
  features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return f;
  const unsigned highest = a;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  f.ssse3 = (c & bit_SSSE3) != 0;
  f.popcnt = (c & bit_POPCNT) != 0;
  // The wide registers count only where the system saves them on a switch:
  // XMM and YMM state for AVX2; opmask and all of ZMM state for AVX-512.
  if ((c & bit_OSXSAVE) == 0 || highest < 7) return f;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  const bool ymm_saved = (low & 0x6) == 0x6;
  const bool zmm_saved = (low & 0xe6) == 0xe6;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = ymm_saved && (b & bit_AVX2) != 0;
  f.bmi2 = (b & bit_BMI2) != 0;
  // Byte permutation (VBMI) and compression (VBMI2) on 64-byte registers.
  f.avx512 = zmm_saved && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
             (c & bit_AVX512VBMI) != 0 && (c & bit_AVX512VBMI2) != 0;
  return f;
}
#endif

kernel_set detect() {
  kernel_set set;
  set.list[set.count++] = kernel::plain;
  set.list[set.count++] = kernel::lookup;
#if defined(__x86_64__) && defined(__GNUC__)
  const features f = read_features();
  if (f.ssse3 && f.popcnt) {
    set.list[set.count++] = kernel::ssse3;
    if (f.avx2 && f.bmi2) {
      set.list[set.count++] = kernel::avx2;
      if (f.avx512) set.list[set.count++] = kernel::avx512;
    }
  }
#endif
  return set;
}

const kernel_set& kernels() {
  static const kernel_set set = detect();
  return set;
}

}  // namespace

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
  const kernel fastest = available_kernels().back();
  return k < fastest ? k : fastest;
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
  }
  return "plain";
}

}  // namespace file_scanner
