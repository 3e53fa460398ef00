// What the stream codec's x86 kernels share: byte shuffles over 16-byte
// tables, and the digits of 32 bytes at a time that both encoders' packers
// take. Compiled for those instruction sets function by function; run only
// where kernel.h says the processor has them.
#pragma once

#include "layers/stream_kernels.h"

#if FILE_SCANNER_X86

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace file_scanner::stream::detail {

// A table of 16 bytes in both halves of a register, for byte shuffles.
FILE_SCANNER_TARGET_AVX2 inline __m256i load_table(const std::array<unsigned char, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// Four registers of bytes stored as one of four-byte groups, a byte from
// each; each 32 bytes at `to` hold groups 4k to 4k + 3 and, in their second
// half, 16 + 4k to 16 + 4k + 3.
FILE_SCANNER_TARGET_AVX2 inline void interleave(__m256i a0, __m256i a1, __m256i a2, __m256i a3,
                                                unsigned char* to) {
  const __m256i t0 = _mm256_unpacklo_epi8(a0, a1), t1 = _mm256_unpackhi_epi8(a0, a1);
  const __m256i t2 = _mm256_unpacklo_epi8(a2, a3), t3 = _mm256_unpackhi_epi8(a2, a3);
  _mm256_store_si256(reinterpret_cast<__m256i*>(to), _mm256_unpacklo_epi16(t0, t2));
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 32), _mm256_unpackhi_epi16(t0, t2));
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 64), _mm256_unpacklo_epi16(t1, t3));
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 96), _mm256_unpackhi_epi16(t1, t3));
}

// The digits of 32 bytes at `p` (and the first digit of p[32]), for bytes
// whose first digit the byte before takes as `taken` says; `taken` becomes
// the mark of the byte after them, and bit j of `marks` that of byte j. The
// characters are worked out for every digit with byte shuffles and stored,
// each byte's four in order, at `code`, and at `begins` 0xff for each digit
// that begins a token and 0 for one taken. Only the first `valid` bytes
// begin tokens.
FILE_SCANNER_TARGET_AVX2 inline void digit_block_avx2(__m256i pair_table, __m256i code_table,
                                                      const unsigned char* p, std::uint32_t& taken,
                                                      std::uint32_t& marks, unsigned valid,
                                                      unsigned char* code, unsigned char* begins) {
  const __m256i low4 = _mm256_set1_epi8(0x0f);
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  // The four digit pairs of each byte: its digits 0-1, 1-2, 2-3, and its
  // last digit with the next byte's first.
  const __m256i d01 = _mm256_and_si256(_mm256_srli_epi16(x, 4), low4);
  const __m256i d12 = _mm256_and_si256(_mm256_srli_epi16(x, 2), low4);
  const __m256i d23 = _mm256_and_si256(x, low4);
  const __m256i d3n =
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 2), _mm256_set1_epi8(0x0c)),
                      _mm256_and_si256(_mm256_srli_epi16(after, 6), _mm256_set1_epi8(0x03)));
  const __m256i p01 = _mm256_shuffle_epi8(pair_table, d01);
  const __m256i p12 = _mm256_shuffle_epi8(pair_table, d12);
  const __m256i p23 = _mm256_shuffle_epi8(pair_table, d23);
  const __m256i p3n = _mm256_shuffle_epi8(pair_table, d3n);
  // Whether each byte's last token takes the next byte's first digit, with
  // its own first digit free (f0) or taken (f1). Where both are set the byte
  // sets the next one's mark, where only f1 is it hands its own on: the
  // marks are the carries of f0 + f1 (make_token_rules checks that no byte
  // inverts its mark).
  const __m256i f0 =
      _mm256_andnot_si256(_mm256_andnot_si256(_mm256_andnot_si256(p01, p12), p23), p3n);
  const __m256i f1 = _mm256_andnot_si256(_mm256_andnot_si256(p12, p23), p3n);
  const auto m0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(f0));
  const auto m1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(f1));
  const std::uint64_t sum = std::uint64_t{m0} + m1 + taken;
  marks = static_cast<std::uint32_t>(sum) ^ m0 ^ m1;
  taken = static_cast<std::uint32_t>(sum >> 32);
  // The marks as bytes, then which digits a token before takes.
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(marks)),
                          _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                           2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  const __m256i z0 = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
  const __m256i z1 = _mm256_andnot_si256(z0, p01);
  const __m256i z2 = _mm256_andnot_si256(z1, p12);
  const __m256i z3 = _mm256_andnot_si256(z2, p23);
  // Bytes past `valid` begin no token.
  const __m256i index =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i keep = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(valid)), index);
  interleave(_mm256_shuffle_epi8(code_table, d01), _mm256_shuffle_epi8(code_table, d12),
             _mm256_shuffle_epi8(code_table, d23), _mm256_shuffle_epi8(code_table, d3n), code);
  interleave(_mm256_andnot_si256(z0, keep), _mm256_andnot_si256(z1, keep),
             _mm256_andnot_si256(z2, keep), _mm256_andnot_si256(z3, keep), begins);
}

}  // namespace file_scanner::stream::detail

#endif
