// The decoder with AVX-512 and its byte compression (VBMI2): 64 characters
// of code classified at a time as decode_avx2 does, their bits gathered
// without a word-at-a-time chain. Each bit becomes a byte of its own (not 0
// for a one), the bytes of the bits that a character does not stand for are
// squeezed out by one compression for 16 characters, and every 64 such bytes
// are turned back into eight bytes of output by one test into a mask.
#include "layers/stream_x86.h"

#if FILE_SCANNER_X86

#include <cstring>

namespace file_scanner::stream::detail {

namespace {

constexpr unsigned avx512_block = 64;
// Blocks classified and staged before their bits are packed.
constexpr unsigned batch = 16;

// A table of 16 bytes in every quarter of a register.
FILE_SCANNER_TARGET_AVX512 inline __m512i load_table4(const std::array<unsigned char, 16>& t) {
  // (The zero-masked forms: GCC 12 warns of the others' undefined start.)
  return _mm512_maskz_broadcast_i32x4(0xffff,
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// Register constants: byte j of a quarter's four-lane spread is character
// 16g + j / 4's; the bit it tests is that character's j % 4-th, first bit
// highest, of its value (low four bits) and of its mask (high four).
struct spread_constants {
  alignas(64) unsigned char index[4][64];
  alignas(64) unsigned char value_bit[64];
  alignas(64) unsigned char mask_bit[64];
  // The bytes of each eight in reverse, so that the first of them becomes
  // the highest bit of an output byte.
  alignas(64) unsigned char reverse[64];
};

constexpr spread_constants make_spread() {
  spread_constants s{};
  for (unsigned g = 0; g < 4; ++g) {
    for (unsigned j = 0; j < 64; ++j) s.index[g][j] = static_cast<unsigned char>(16 * g + j / 4);
  }
  for (unsigned j = 0; j < 64; ++j) {
    s.value_bit[j] = static_cast<unsigned char>(0x08u >> (j % 4));
    s.mask_bit[j] = static_cast<unsigned char>(0x80u >> (j % 4));
    s.reverse[j] = static_cast<unsigned char>((j % 16) / 8 * 8 + 7 - j % 8);
  }
  return s;
}

constexpr spread_constants spread = make_spread();

// 64 bit bytes at `p` as eight bytes at `out`, a bit for each byte that is
// not 0.
FILE_SCANNER_TARGET_AVX512 inline void pack_bit_bytes(const unsigned char* p, __m512i reverse,
                                                      char* out) {
  const __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
  const std::uint64_t bits = _mm512_test_epi8_mask(b, b);
  std::memcpy(out, &bits, 8);
}

}  // namespace

FILE_SCANNER_TARGET_AVX512 decoded decode_avx512(const decode_table& table, decode_carry& carry,
                                                 const unsigned char* in, std::size_t size,
                                                 char* out) {
  const classifier& k = code_classes;
  const __m512i delta = load_table4(k.delta), expected = load_table4(k.expected);
  // Each character's value in its low four bits and its mask in the high.
  const __m512i value_mask =
      _mm512_or_si512(load_table4(k.value), _mm512_slli_epi16(load_table4(k.mask), 4));
  const __m512i low4 = _mm512_set1_epi8(0x0f);
  const __m512i value_bit = _mm512_load_si512(spread.value_bit);
  const __m512i mask_bit = _mm512_load_si512(spread.mask_bit);
  const __m512i reverse = _mm512_load_si512(spread.reverse);
  __m512i index[4];
  for (int g = 0; g < 4; ++g) index[g] = _mm512_load_si512(spread.index[g]);

  out = flush_bytes(carry, out);  // fewer than 8 bits left
  // The bits not yet written, as bit bytes: fewer than 64 between batches,
  // and room for a batch's and a whole register's store past them. The
  // bytes are read back a batch after they are stored: read at once, the
  // stores of different lengths would stall each load.
  alignas(64) unsigned char stage[64 + batch * 4 * avx512_block + 64] = {};
  std::size_t staged = 0;
  for (unsigned b = carry.count; b-- > 0;) stage[staged++] = (carry.bits >> b) & 1 ? 0xff : 0;

  std::size_t i = 0;
  bool garbage = false;
  while (!garbage && i + avx512_block <= size) {
    for (unsigned n = 0; n < batch && i + avx512_block <= size; ++n, i += avx512_block) {
      const __m512i c = _mm512_loadu_si512(in + i);
      const __m512i high = _mm512_and_si512(_mm512_srli_epi16(c, 4), low4);
      const __m512i slot = _mm512_add_epi8(c, _mm512_shuffle_epi8(delta, high));
      const __mmask64 code = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(expected, slot), c);
      if (!table.ignore_garbage && code != ~__mmask64{0}) {
        garbage = true;
        break;
      }
      const __m512i vm = _mm512_maskz_shuffle_epi8(code, value_mask, slot);
      for (int g = 0; g < 4; ++g) {
        const __m512i four = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index[g], vm);
        const __mmask64 kept = _mm512_test_epi8_mask(four, mask_bit);
        _mm512_storeu_si512(stage + staged,
                            _mm512_maskz_compress_epi8(kept, _mm512_and_si512(four, value_bit)));
        staged += static_cast<std::size_t>(__builtin_popcountll(kept));
      }
    }
    std::size_t done = 0;
    for (; done + 64 <= staged; done += 64, out += 8) pack_bit_bytes(stage + done, reverse, out);
    if (done != 0) {
      _mm512_store_si512(stage, _mm512_loadu_si512(stage + done));
      staged -= done;
    }
  }
  // The whole bytes of what is staged, and the rest back in the carry. Only
  // those bytes are written: after the carry's bytes, a whole register's
  // eight could pass the end of the room.
  char last[8];
  pack_bit_bytes(stage, reverse, last);
  std::memcpy(out, last, staged / 8);
  out += staged / 8;
  carry.bits = 0;
  carry.count = 0;
  for (std::size_t b = staged / 8 * 8; b < staged; ++b) {
    carry.bits = carry.bits << 1 | (stage[b] != 0 ? 1 : 0);
    ++carry.count;
  }
  // The rest, and a block with garbage from its first character on.
  return decode_lookup(table, carry, in + i, size - i, out);
}

}  // namespace file_scanner::stream::detail

#endif
