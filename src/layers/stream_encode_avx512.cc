// The encoder with AVX-512, for processors that have its byte permutation
// (VBMI) and compression (VBMI2): the tokens are found by the rules that the
// AVX2 encoder follows, 64 bytes at a time.
#include "layers/stream_x86.h"

#if FILE_SCANNER_X86

#include <cstring>

namespace file_scanner::stream::detail {

namespace {

// The tokens of 64 bytes at a time, found as digit_block_avx2 finds those of
// 32 but in 64-byte registers and masks, and packed with no buffer between:
// the characters of every digit are worked out by byte shuffles, those of
// digits that begin no token set to 0 (no code character is), the four
// registers interleaved into byte order by byte permutations, and each
// quarter's characters packed by one compression of its bytes that are not
// 0. Past `valid` bytes, none begins a token.
struct digit_tables {
  // Where the bytes of one of two registers go when they are interleaved:
  // a byte of the first, then the same byte of the second.
  alignas(64) unsigned char pairs[2][64];
  // Then the quarters: two bytes of the first pair register, two of the
  // second, for 16 bytes of the input each.
  alignas(64) unsigned char quads[2][64];
};

constexpr digit_tables make_digit_tables() {
  digit_tables t{};
  for (unsigned half = 0; half < 2; ++half) {
    for (unsigned j = 0; j < 32; ++j) {
      t.pairs[half][2 * j] = static_cast<unsigned char>(32 * half + j);
      t.pairs[half][2 * j + 1] = static_cast<unsigned char>(64 + 32 * half + j);
    }
    for (unsigned j = 0; j < 16; ++j) {
      for (unsigned a = 0; a < 4; ++a) {
        t.quads[half][4 * j + a] =
            static_cast<unsigned char>((a < 2 ? 0 : 64) + 2 * (16 * half + j) + (a & 1));
      }
    }
  }
  return t;
}

constexpr digit_tables digit_order = make_digit_tables();

template <bool Lines>
FILE_SCANNER_TARGET_AVX512 inline void encode_block_avx512(__m512i pair_table, __m512i code_table,
                                                           const unsigned char* p,
                                                           std::uint64_t& taken,
                                                           std::uint64_t& marks,
                                                           std::uint64_t valid, code_out& to) {
  const __m512i low4 = _mm512_set1_epi8(0x0f);
  const __m512i x = _mm512_loadu_si512(p);
  const __m512i after = _mm512_loadu_si512(p + 1);
  // The four digit pairs of each byte, as digit_block_avx2 takes them.
  const __m512i d01 = _mm512_and_si512(_mm512_srli_epi16(x, 4), low4);
  const __m512i d12 = _mm512_and_si512(_mm512_srli_epi16(x, 2), low4);
  const __m512i d23 = _mm512_and_si512(x, low4);
  const __m512i d3n =
      _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(x, 2), _mm512_set1_epi8(0x0c)),
                      _mm512_and_si512(_mm512_srli_epi16(after, 6), _mm512_set1_epi8(0x03)));
  const std::uint64_t p01 = _mm512_movepi8_mask(_mm512_shuffle_epi8(pair_table, d01));
  const std::uint64_t p12 = _mm512_movepi8_mask(_mm512_shuffle_epi8(pair_table, d12));
  const std::uint64_t p23 = _mm512_movepi8_mask(_mm512_shuffle_epi8(pair_table, d23));
  const std::uint64_t p3n = _mm512_movepi8_mask(_mm512_shuffle_epi8(pair_table, d3n));
  // The marks as the carries of f0 + f1 (digit_block_avx2), 64 at a time.
  const std::uint64_t f0 = ~(~(~p01 & p12) & p23) & p3n;
  const std::uint64_t f1 = ~(~p12 & p23) & p3n;
  unsigned long long sum = 0, total = 0;
  const unsigned char carry_a = _addcarry_u64(0, f0, f1, &sum);
  const unsigned char carry_b = _addcarry_u64(0, sum, taken, &total);
  marks = total ^ f0 ^ f1;
  taken = carry_a | carry_b;
  // Which digits a token before takes, and so which begin tokens.
  const std::uint64_t z0 = marks;
  const std::uint64_t z1 = ~z0 & p01;
  const std::uint64_t z2 = ~z1 & p12;
  const std::uint64_t z3 = ~z2 & p23;
  const __m512i c0 = _mm512_maskz_shuffle_epi8(~z0 & valid, code_table, d01);
  const __m512i c1 = _mm512_maskz_shuffle_epi8(~z1 & valid, code_table, d12);
  const __m512i c2 = _mm512_maskz_shuffle_epi8(~z2 & valid, code_table, d23);
  const __m512i c3 = _mm512_maskz_shuffle_epi8(~z3 & valid, code_table, d3n);
  const __m512i pair_low = _mm512_load_si512(digit_order.pairs[0]);
  const __m512i pair_high = _mm512_load_si512(digit_order.pairs[1]);
  const __m512i quad_low = _mm512_load_si512(digit_order.quads[0]);
  const __m512i quad_high = _mm512_load_si512(digit_order.quads[1]);
  const __m512i c01[2] = {_mm512_permutex2var_epi8(c0, pair_low, c1),
                          _mm512_permutex2var_epi8(c0, pair_high, c1)};
  const __m512i c23[2] = {_mm512_permutex2var_epi8(c2, pair_low, c3),
                          _mm512_permutex2var_epi8(c2, pair_high, c3)};
  char* w = to.at;
  std::uint64_t room = to.room;
  const std::uint64_t wrap = to.wrap;
  for (int q = 0; q < 4; ++q) {
    const __m512i quarter =
        _mm512_permutex2var_epi8(c01[q / 2], q % 2 == 0 ? quad_low : quad_high, c23[q / 2]);
    const std::uint64_t m = _mm512_test_epi8_mask(quarter, quarter);
    const __m512i packed = _mm512_maskz_compress_epi8(m, quarter);
    const auto n = static_cast<std::uint64_t>(__builtin_popcountll(m));
    _mm512_storeu_si512(w, packed);
    if constexpr (Lines) {
      if (n < room) {
        w += n;
        room -= n;
      } else {  // the lanes from the break on, none for a break after all 64
        _mm512_mask_storeu_epi8(w + 1, ~_bzhi_u64(~0ull, static_cast<unsigned>(room)), packed);
        w[room] = '\n';
        w += n + 1;
        room += wrap - n;
      }
    } else {
      w += n;
    }
  }
  to.at = w;
  if constexpr (Lines) to.room = room;
}

}  // namespace

// The tokens of `size` bytes, 64 at a time by encode_block_avx512, straight
// into `to`, in lines or not.
template <bool Lines>
FILE_SCANNER_TARGET_AVX512 void encode_tokens_avx512(const token_rules& k, std::uint32_t& taken,
                                                     const unsigned char* in, std::size_t size,
                                                     code_out& to) {
  const __m512i pair_table = _mm512_maskz_broadcast_i32x4(
      0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.pair.data())));
  const __m512i code_table = _mm512_maskz_broadcast_i32x4(
      0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.code.data())));
  std::uint64_t carry = taken, marks = 0;
  std::size_t i = 0;
  for (; i + 64 < size; i += 64) {
    encode_block_avx512<Lines>(pair_table, code_table, in + i, carry, marks, ~0ull, to);
  }
  // The last 1 to 64 bytes and the one after them, from a copy with room to
  // read past them.
  alignas(64) unsigned char last[128] = {};
  const std::size_t rest = size - i;
  std::memcpy(last, in + i, rest + 1);
  encode_block_avx512<Lines>(pair_table, code_table, last, carry, marks,
                             _bzhi_u64(~0ull, static_cast<unsigned>(rest)), to);
  taken = static_cast<std::uint32_t>((marks >> (rest - 1)) & 1);
}

void encode_chunk_avx512(const encode_table& table, const token_rules& rules, encode_stream& stream,
                         const unsigned char* in, std::size_t size, code_out& to) {
  if (to.wrap != 0 && to.wrap < 64) {
    encode_chunk_avx2(table, rules, stream, in, size, to);
    return;
  }
  std::uint32_t taken = start_chunk(table, rules, stream, in, to);
  if (to.wrap == 0) {
    encode_tokens_avx512<false>(rules, taken, in, size - 1, to);
  } else {
    encode_tokens_avx512<true>(rules, taken, in, size - 1, to);
  }
  end_chunk(table, rules, taken, stream, in, size, to);
}

}  // namespace file_scanner::stream::detail

#endif
