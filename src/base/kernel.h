// Which implementation of the codec's inner loops runs. Every pass has a plain
// step-by-step path; faster ones (lookups, vector instructions) are chosen at
// run time by what the processor can do. Tests and benchmarks name a kernel
// to run each path on its own; a pass that has no implementation for the
// kernel asked for falls back to the next simpler one it has.
#pragma once

#include <span>
#include <string_view>
#include <vector>

// The neon kernels' files are built for little-endian 64-bit ARM.
#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define FILE_SCANNER_NEON_KERNELS 1
#endif

namespace file_scanner {

// From the simplest to the fastest within a family of processors; each later
// one of a family may rely on the instructions of the earlier ones. Every
// processor runs plain and lookup; x86 then ssse3, avx2 and avx512,
// WebAssembly simd128 (128-bit SIMD, where the module is built with it), and
// 64-bit ARM neon (Advanced SIMD, which every such processor has). A
// processor never runs another family's kernels, so the passes compare a
// kernel only with those of the family they are compiled for, after
// runnable_kernel.
enum class kernel : unsigned char { plain, lookup, ssse3, avx2, avx512, simd128, neon };

// Every kernel this processor can run, plain first.
[[nodiscard]] std::span<const kernel> available_kernels();

// The kernel the passes use by default: the fastest available, unless the
// environment variable FILE_SCANNER_KERNEL names another one this processor
// can run ("plain", "lookup", "ssse3", "avx2", "avx512", "simd128", "neon").
// Read once per process.
[[nodiscard]] kernel default_kernel();

// The kernel a pass runs when asked for k: k itself, or the fastest this
// processor can run if it lacks k.
[[nodiscard]] kernel runnable_kernel(kernel k);

[[nodiscard]] std::string_view kernel_name(kernel k);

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

// The kernels an x86-64 processor that says `words` runs, plain first: the
// rule available_kernels() applies to this one, open to made-up processors.
[[nodiscard]] std::vector<kernel> kernels_for(const cpuid_words& words);

// The kernels a 64-bit ARM processor whose Linux hardware capabilities
// (getauxval(AT_HWCAP)) are `hwcap` runs, plain first: the rule
// available_kernels() applies there, open to made-up processors.
[[nodiscard]] std::vector<kernel> kernels_for_hwcap(unsigned long hwcap);

}  // namespace file_scanner
