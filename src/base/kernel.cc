#include "base/kernel.h"

#include <array>
#include <cstdlib>

namespace file_scanner {

namespace {

struct kernel_set {
  std::array<kernel, 5> list{};
  std::size_t count = 0;
};

kernel_set detect() {
  kernel_set set;
  set.list[set.count++] = kernel::plain;
  set.list[set.count++] = kernel::lookup;
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")) {
    set.list[set.count++] = kernel::ssse3;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
      set.list[set.count++] = kernel::avx2;
      // Byte compression (VBMI2) on 64-byte registers; the library checks
      // that the system saves those registers too.
      if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
          __builtin_cpu_supports("avx512vbmi2")) {
        set.list[set.count++] = kernel::avx512;
      }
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
