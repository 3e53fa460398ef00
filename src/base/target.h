// The processor families that have vector kernels of their own, one macro
// each, defined where the compiler builds for that family; and the
// instructions each x86 kernel is compiled for.
//
// The x86 kernels live in the same program as the plain paths, so each of
// their functions is compiled for its kernel's instructions alone, by the
// attribute below, and runs only where kernel.cc has found every feature the
// kernel's list names. The lists are the features of kernel_table
// (kernel.h) too, read from the same strings, so that what a kernel is
// compiled for and what it is run on cannot part.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define FILE_SCANNER_X86 1
#endif

// A WebAssembly module built with 128-bit SIMD: a runtime that loads it has
// validated those instructions.
#if defined(__wasm_simd128__)
#define FILE_SCANNER_SIMD128 1
#endif
// One built with relaxed SIMD too, whose instructions the simd128 kernels
// then use (layers/stream_simd128_ops.h).
#if defined(__wasm_relaxed_simd__)
#define FILE_SCANNER_RELAXED_SIMD 1
#endif

// 64-bit ARM, little-endian, where Advanced SIMD is part of the base
// instruction set: its kernels need no target attribute.
#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define FILE_SCANNER_NEON 1
#endif

// Each x86 kernel may use the instructions of the kernel before it.
#define FILE_SCANNER_SSSE3_FEATURES "ssse3,popcnt"
#define FILE_SCANNER_AVX2_FEATURES FILE_SCANNER_SSSE3_FEATURES ",avx2,bmi2"
#define FILE_SCANNER_AVX512_FEATURES \
  FILE_SCANNER_AVX2_FEATURES ",avx512f,avx512bw,avx512vbmi,avx512vbmi2"

#if FILE_SCANNER_X86
#define FILE_SCANNER_TARGET_SSSE3 __attribute__((target(FILE_SCANNER_SSSE3_FEATURES)))
#define FILE_SCANNER_TARGET_AVX2 __attribute__((target(FILE_SCANNER_AVX2_FEATURES)))
#define FILE_SCANNER_TARGET_AVX512 __attribute__((target(FILE_SCANNER_AVX512_FEATURES)))
#endif
