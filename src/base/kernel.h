// Which implementation of the codec's inner loops runs. Every pass has a plain
// step-by-step path; faster ones (lookups, vector instructions) are chosen at
// run time by what the processor can do. Tests and benchmarks name a kernel
// to run each path on its own; a pass that has no implementation for the
// kernel asked for runs the one its kernel falls back to.
//
// Adding a kernel:
// - its files, and their place in the build list (CMakeLists.txt), under the
//   macro of its processor family (base/target.h; a new family adds its
//   macro there);
// - a value of `kernel` below and its row in kernel_table: its name, the
//   features it needs, and the kernel that runs where a family has none of
//   its own. A feature new to the table gets its name in feature_names, and
//   its reading in processor_features() (kernel.cc), where each processor
//   family reads its own (x86 by CPUID; another by what its system says,
//   such as getauxval(AT_HWCAP) on Linux);
// - one entry in the table of each family that has a loop for it
//   (kernel_family below): bit text (bittext/bits.cc), layer passes
//   (layers/encode.cc), decode (layers/decode.cc), stream encode, stream
//   decode and lines (layers/stream_encode.cc, stream_decode.cc,
//   stream_lines.cc), and its functions' declarations beside the others of
//   that family.
// The tests run every kernel the processor has through these tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "base/target.h"

namespace file_scanner {

// Every kernel of every processor family. A processor never runs another
// family's kernels: it lacks their features.
enum class kernel : unsigned char { plain, lookup, ssse3, avx2, avx512, simd128, neon };

// The processor features that kernels need, by the names the compilers give
// them (the x86 ones as in base/target.h's lists).
inline constexpr std::array<std::string_view, 10> feature_names = {
    "ssse3",    "popcnt",     "avx2",        "bmi2",    "avx512f",
    "avx512bw", "avx512vbmi", "avx512vbmi2", "simd128", "asimd"};

// Called where a table below is wrong: not a constant expression, so that
// the build stops there, with `why` in the compiler's message.
inline void kernel_table_error(const char* why) {
  static_cast<void>(why);
}

// A set of features: bit i for feature_names[i].
using feature_set = std::uint32_t;
static_assert(feature_names.size() <= 32);

// The features of a comma-separated list of names; a name that is no
// feature stops the build.
consteval feature_set features_named(std::string_view list) {
  feature_set set = 0;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    std::size_t i = 0;
    while (i < feature_names.size() && feature_names[i] != name) ++i;
    if (i == feature_names.size()) kernel_table_error("no such feature");
    set |= feature_set{1} << i;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return set;
}

struct kernel_info {
  kernel id;
  std::string_view name;  // as FILE_SCANNER_KERNEL names it; a literal, so ended by a zero byte
  feature_set needs;      // what the processor must have to run it
  kernel instead;         // what runs in a family that has no loop for it
};

// From the simplest to the fastest: where a processor can run several, the
// last is the default. Every processor runs plain and lookup.
inline constexpr std::array<kernel_info, 7> kernel_table = {{
    {kernel::plain, "plain", 0, kernel::plain},
    {kernel::lookup, "lookup", 0, kernel::plain},
    {kernel::ssse3, "ssse3", features_named(FILE_SCANNER_SSSE3_FEATURES), kernel::lookup},
    {kernel::avx2, "avx2", features_named(FILE_SCANNER_AVX2_FEATURES), kernel::ssse3},
    {kernel::avx512, "avx512", features_named(FILE_SCANNER_AVX512_FEATURES), kernel::avx2},
    {kernel::simd128, "simd128", features_named("simd128"), kernel::lookup},
    {kernel::neon, "neon", features_named("asimd"), kernel::lookup},
}};

consteval bool kernel_table_in_order() {
  for (std::size_t i = 0; i < kernel_table.size(); ++i) {
    if (static_cast<std::size_t>(kernel_table[i].id) != i) return false;
  }
  return true;
}
static_assert(kernel_table_in_order(), "kernel_table holds every kernel at its value");

// A kernel falls back, in steps, to plain, each step to one that needs no
// feature it lacks: wherever a kernel runs, what it falls back to runs too.
consteval bool kernels_fall_back_to_plain() {
  for (const kernel_info& info : kernel_table) {
    kernel k = info.id;
    for (std::size_t steps = 0; k != kernel::plain; ++steps) {
      const kernel_info& next = kernel_table[static_cast<std::size_t>(k)];
      const kernel_info& then = kernel_table[static_cast<std::size_t>(next.instead)];
      if (steps == kernel_table.size() || (then.needs & ~next.needs) != 0) return false;
      k = next.instead;
    }
  }
  return true;
}
static_assert(kernels_fall_back_to_plain(), "every kernel falls back to one it can always run");

// Every kernel this processor can run, plain first.
[[nodiscard]] std::span<const kernel> available_kernels();

// The kernel the passes use by default: the fastest available, unless the
// environment variable FILE_SCANNER_KERNEL names another one this processor
// can run (a name of kernel_table). Read once per process.
[[nodiscard]] kernel default_kernel();

// The kernel a pass runs when asked for k: k itself, or the fastest this
// processor can run if it lacks k.
[[nodiscard]] kernel runnable_kernel(kernel k);

[[nodiscard]] std::string_view kernel_name(kernel k);

// The loops of one family of kernels, one for each kernel, chosen when the
// program is built from the family's entries: a kernel that has none of its
// own takes that of the kernel it falls back to (kernel_info::instead), and
// so on down to plain, which every family has. At run time a family is
// asked for a kernel and gives the loop of runnable_kernel's answer.
template <typename Run>
class kernel_family {
 public:
  struct entry {
    kernel id;
    Run run;
  };

  consteval kernel_family(std::initializer_list<entry> entries) {
    for (const kernel_info& info : kernel_table) {
      kernel k = info.id;
      while (true) {
        bool found = false;
        for (const entry& e : entries) {
          if (e.id != k) continue;
          if (found)
            kernel_table_error("a family of kernels has one entry for each kernel at most");
          chosen_[static_cast<std::size_t>(info.id)] = e.run;
          found = true;
        }
        if (found) break;
        if (k == kernel::plain) kernel_table_error("a family of kernels needs a plain entry");
        k = kernel_table[static_cast<std::size_t>(k)].instead;
      }
    }
  }

  // The loop for kernel k, as runnable_kernel(k) runs it.
  [[nodiscard]] Run operator()(kernel k) const {
    return chosen_[static_cast<std::size_t>(runnable_kernel(k))];
  }
  // The loop for kernel k, which must be runnable already.
  [[nodiscard]] constexpr Run runnable(kernel k) const {
    return chosen_[static_cast<std::size_t>(k)];
  }

 private:
  std::array<Run, kernel_table.size()> chosen_{};
};

// What an x86-64 processor says of itself: the highest CPUID leaf, ECX of
// leaf 1, EBX and ECX of leaf 7 (subleaf 0), and XCR0, the register state
// the system saves. Zero where the processor or the system gives nothing.
struct cpuid_words {
  unsigned highest_leaf = 0;
  unsigned leaf1_ecx = 0;
  unsigned leaf7_ebx = 0;
  unsigned leaf7_ecx = 0;
  unsigned xcr0 = 0;
};

// The features of kernel_table that an x86-64 processor saying `words` has.
[[nodiscard]] feature_set x86_features(const cpuid_words& words);

// The kernels a processor with `features` runs, plain first: the rule
// available_kernels() applies to this one, open to made-up processors.
[[nodiscard]] std::vector<kernel> kernels_for(feature_set features);
[[nodiscard]] std::vector<kernel> kernels_for(const cpuid_words& words);

// The features of kernel_table that a 64-bit ARM processor has whose Linux
// hardware capabilities (getauxval(AT_HWCAP)) are `hwcap`.
[[nodiscard]] feature_set arm64_features(unsigned long hwcap);

}  // namespace file_scanner
