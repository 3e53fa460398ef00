// The instructions of WebAssembly's relaxed SIMD that the simd128 kernels
// use, in the build that has them (FILE_SCANNER_RELAXED_SIMD, base/target.h),
// each with the plain SIMD instructions that give the same result in the
// build without them.
//
// Relaxed SIMD's byte swizzle leaves its result to the engine for an index
// of 16 or more. The kernels call it only where every index is below 16, or
// drop the lanes whose index is not, so that every engine gives the same
// bytes; each call says why.
#pragma once

#include <wasm_simd128.h>

#include "base/target.h"

namespace file_scanner::stream::detail {

// The bytes of `table` at `indices`, every one of them below 16: one byte
// shuffle on x86, where a plain swizzle also saturates its indices so that
// those of 16 or more give zero.
inline v128_t swizzle_below16(v128_t table, v128_t indices) {
#if FILE_SCANNER_RELAXED_SIMD
  return reinterpret_cast<v128_t>(__builtin_wasm_relaxed_swizzle_i8x16(
      reinterpret_cast<__i8x16>(table), reinterpret_cast<__i8x16>(indices)));
#else
  return wasm_i8x16_swizzle(table, indices);
#endif
}

// As swizzle_below16 for the lanes whose index is below 16; the others hold
// what the engine chooses (zero, or a byte of `table`), and the caller drops
// them, or its table is such that either gives the same result.
inline v128_t swizzle_if_below16(v128_t table, v128_t indices) {
  return swizzle_below16(table, indices);
}

}  // namespace file_scanner::stream::detail
