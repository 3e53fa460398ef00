// The encoder's packing with AVX-512, for processors that have its byte
// compression (VBMI2): the tokens are found as with AVX2.
#include "layers/stream_x86.h"

#if FILE_SCANNER_STREAM_X86

#include <cstring>

namespace file_scanner::stream::detail {

namespace {

// With AVX-512 and its byte compression (VBMI2): the characters of 64
// digits at a time packed by one compression, from the 64 digits of 16
// bytes, which digit_block_avx2's buffers hold as 8-byte pieces in the order
// its byte interleaving leaves (pack_tokens' offsets): a block's bytes 0-15
// are the pieces 0, 1, 4, 5, 8, 9, 12 and 13 of its 16, bytes 16-31 the
// others. The characters are gathered by a permutation of pieces, the marks
// of the digits that begin tokens as bits, by pext.
//
// In lines of `to.wrap` characters (64 or more, so that at most one line
// break falls among the characters of 64 digits), the break goes in with the
// same stores: the 64 characters are stored, those from the break on stored
// again one place further (a masked store), and the break written between.
// Breaks come at a steady pace, which the branch predictor learns: the
// branch measured faster than a form without it, whose chain from one
// group's line position to the next was longer.
template <bool Lines>
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) inline void pack_tokens_avx512(
    const unsigned char* code, const unsigned char* begins, std::size_t blocks, code_out& to) {
  const __m512i pieces[2] = {_mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13),
                             _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15)};
  constexpr std::uint64_t half_marks[2] = {0x0000ffff0000ffffull, 0xffff0000ffff0000ull};
  char* w = to.at;
  std::uint64_t room = to.room;
  const std::uint64_t wrap = to.wrap;
  for (std::size_t b = 0; b < blocks; ++b, code += 128, begins += 128) {
    const __m512i c0 = _mm512_load_si512(code), c1 = _mm512_load_si512(code + 64);
    const std::uint64_t m0 = _mm512_movepi8_mask(_mm512_load_si512(begins));
    const std::uint64_t m1 = _mm512_movepi8_mask(_mm512_load_si512(begins + 64));
    for (int h = 0; h < 2; ++h) {
      const std::uint64_t m = _pext_u64(m0, half_marks[h]) | _pext_u64(m1, half_marks[h]) << 32;
      const __m512i x = _mm512_maskz_compress_epi8(m, _mm512_permutex2var_epi64(c0, pieces[h], c1));
      const auto n = static_cast<std::uint64_t>(__builtin_popcountll(m));
      _mm512_storeu_si512(w, x);
      if constexpr (Lines) {
        if (n < room) {
          w += n;
          room -= n;
        } else {  // the lanes from the break on, none for a break after all 64
          _mm512_mask_storeu_epi8(w + 1, ~_bzhi_u64(~0ull, static_cast<unsigned>(room)), x);
          w[room] = '\n';
          w += n + 1;
          room += wrap - n;
        }
      } else {
        w += n;
      }
    }
  }
  to.at = w;
  if constexpr (Lines) to.room = room;
}

}  // namespace

// The tokens as encode_tokens_avx2 finds them, packed by pack_tokens_avx512
// straight into `to`, in lines or not.
template <bool Lines>
__attribute__((target("avx512f,avx512bw,avx512vbmi2,avx2,bmi2,popcnt"))) void encode_tokens_avx512(
    const token_rules& k, std::uint32_t& taken, const unsigned char* in, std::size_t size,
    code_out& to) {
  const __m256i pair_table = load_table(k.pair), code_table = load_table(k.code);
  constexpr std::size_t run = 4;  // blocks, each 256 bytes of buffers
  alignas(64) unsigned char code[run * 128], begins[run * 128];
  std::uint32_t marks = 0;
  std::size_t i = 0;
  while (i + 32 < size) {
    std::size_t blocks = 0;
    for (; blocks < run && i + 32 < size; ++blocks, i += 32) {
      digit_block_avx2(pair_table, code_table, in + i, taken, marks, 32, code + blocks * 128,
                       begins + blocks * 128);
    }
    pack_tokens_avx512<Lines>(code, begins, blocks, to);
  }
  // The last 1 to 32 bytes and the one after them, from a copy with room to
  // read past them.
  alignas(32) unsigned char last[64] = {};
  const std::size_t rest = size - i;
  std::memcpy(last, in + i, rest + 1);
  digit_block_avx2(pair_table, code_table, last, taken, marks, static_cast<unsigned>(rest), code,
                   begins);
  pack_tokens_avx512<Lines>(code, begins, 1, to);
  taken = (marks >> (rest - 1)) & 1;
}

template void encode_tokens_avx512<false>(const token_rules&, std::uint32_t&, const unsigned char*,
                                          std::size_t, code_out&);
template void encode_tokens_avx512<true>(const token_rules&, std::uint32_t&, const unsigned char*,
                                         std::size_t, code_out&);

}  // namespace file_scanner::stream::detail

#endif
