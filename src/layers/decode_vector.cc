// The decoder with vector instructions. A round takes 16 (SSSE3) or 32 (AVX2)
// code characters:
//
//   1. classify: two shuffles on each byte's low four bits, each kept where the
//      high four bits are those of its row, give per byte mask << 4 | bits
//      (decode_fused.h), zero for a byte that stands for nothing;
//   2. gather: the bits of all the bytes into one word, first bit lowest, by
//      pext over the masks (AVX2), or by shifts in pairs then one by one
//      (SSSE3);
//   3. expand: each bit of that word to a character "0" or "1", by a shuffle
//      that copies each byte to eight places and a test of one bit in each.
//
// A round writes the whole width its input can stand for, 4 characters per
// code character, of which the next round overwrites all but what is taken;
// the tail of fewer characters than a round goes to the lookup kernel.
#include "layers/decode_vector.h"

#if FILE_SCANNER_X86

#include <immintrin.h>

#include <cstdint>

#include "layers/decode_fused.h"

namespace file_scanner::decode_detail {

static_assert(max_bits == 4, "a round writes four characters per code character");

namespace {

FILE_SCANNER_TARGET_SSSE3 inline __m128i row_table(std::size_t row) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes.group[row].entry.data()));
}

// Writes the 16 bit characters of the low 16 bits of x, first bit lowest.
FILE_SCANNER_TARGET_SSSE3 inline void expand16(__m128i x, const __m128i& spread, char* w) {
  const __m128i select = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(x, spread), select), select);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_sub_epi8(_mm_set1_epi8('0'), set));
}

}  // namespace

FILE_SCANNER_TARGET_SSSE3 std::size_t decode_ssse3(const unsigned char* p, const unsigned char* end,
                                                   char* out) {
  const __m128i table0 = row_table(0), table1 = row_table(1);
  const __m128i high0 = _mm_set1_epi8(static_cast<char>(classes.group[0].high));
  const __m128i high1 = _mm_set1_epi8(static_cast<char>(classes.group[1].high));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  const __m128i bit_count = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m128i spread[4] = {_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1),
                             _mm_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3),
                             _mm_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5),
                             _mm_setr_epi8(6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7)};
  char* w = out;
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_and_si128(v, low4);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    const __m128i entry =
        _mm_or_si128(_mm_and_si128(_mm_shuffle_epi8(table0, low), _mm_cmpeq_epi8(high, high0)),
                     _mm_and_si128(_mm_shuffle_epi8(table1, low), _mm_cmpeq_epi8(high, high1)));
    const __m128i bits = _mm_and_si128(entry, low4);
    const __m128i mask = _mm_and_si128(_mm_srli_epi16(entry, 4), low4);
    // Pairs of neighbours: the second's bits above the first's, whose mask
    // plus one is the factor that moves them there.
    const __m128i joined = _mm_add_epi16(
        _mm_and_si128(bits, low_byte),
        _mm_mullo_epi16(_mm_srli_epi16(bits, 8),
                        _mm_add_epi16(_mm_and_si128(mask, low_byte), _mm_set1_epi16(1))));
    const __m128i lengths = _mm_maddubs_epi16(_mm_shuffle_epi8(bit_count, mask), _mm_set1_epi8(1));
    const __m128i packed = _mm_packus_epi16(joined, lengths);
    std::uint64_t values = static_cast<std::uint64_t>(_mm_cvtsi128_si64(packed));
    std::uint64_t counts =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(packed, packed)));
    std::uint64_t word = 0;
    unsigned taken = 0;
    for (int i = 0; i < 8; ++i, values >>= 8, counts >>= 8) {
      // A pair that stands for no bits is zero, so its shift may wrap.
      word |= (values & 0xFF) << (taken & 63);
      taken += static_cast<unsigned>(counts & 0xFF);
    }
    const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(word));
    for (int i = 0; i < 4; ++i) expand16(x, spread[i], w + 16 * i);
    w += taken;
    p += 16;
  }
  return static_cast<std::size_t>(w - out) + decode_lookup(p, end, w);
}

namespace {

// Writes the 64 bit characters of `word`, first bit lowest.
FILE_SCANNER_TARGET_AVX2 inline void expand64(std::uint64_t word, char* w) {
  const __m256i x = _mm256_set1_epi64x(static_cast<long long>(word));
  const __m256i select =
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                       32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i spread_low = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                              2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i spread_high = _mm256_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6,
                                               6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7);
  const __m256i zero = _mm256_set1_epi8('0');
  const __m256i low =
      _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(x, spread_low), select), select);
  const __m256i high =
      _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(x, spread_high), select), select);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), _mm256_sub_epi8(zero, low));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + 32), _mm256_sub_epi8(zero, high));
}

}  // namespace

FILE_SCANNER_TARGET_AVX2 std::size_t decode_avx2(const unsigned char* p, const unsigned char* end,
                                                 char* out) {
  const __m256i table0 = _mm256_broadcastsi128_si256(row_table(0));
  const __m256i table1 = _mm256_broadcastsi128_si256(row_table(1));
  const __m256i high0 = _mm256_set1_epi8(static_cast<char>(classes.group[0].high));
  const __m256i high1 = _mm256_set1_epi8(static_cast<char>(classes.group[1].high));
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  // Two neighbours' four bits into one byte, the second's above.
  const __m256i nibbles = _mm256_set1_epi16(0x1001);
  char* w = out;
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i low = _mm256_and_si256(v, low4);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
    const __m256i entry = _mm256_or_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(table0, low), _mm256_cmpeq_epi8(high, high0)),
        _mm256_and_si256(_mm256_shuffle_epi8(table1, low), _mm256_cmpeq_epi8(high, high1)));
    const __m256i bits = _mm256_maddubs_epi16(_mm256_and_si256(entry, low4), nibbles);
    const __m256i mask =
        _mm256_maddubs_epi16(_mm256_and_si256(_mm256_srli_epi16(entry, 4), low4), nibbles);
    // Per half: the 16 characters' bits, then their masks.
    const __m256i packed = _mm256_packus_epi16(bits, mask);
    const auto bits0 = static_cast<std::uint64_t>(_mm256_extract_epi64(packed, 0));
    const auto mask0 = static_cast<std::uint64_t>(_mm256_extract_epi64(packed, 1));
    const auto bits1 = static_cast<std::uint64_t>(_mm256_extract_epi64(packed, 2));
    const auto mask1 = static_cast<std::uint64_t>(_mm256_extract_epi64(packed, 3));
    expand64(_pext_u64(bits0, mask0), w);
    w += _mm_popcnt_u64(mask0);
    expand64(_pext_u64(bits1, mask1), w);
    w += _mm_popcnt_u64(mask1);
    p += 32;
  }
  return static_cast<std::size_t>(w - out) + decode_lookup(p, end, w);
}

}  // namespace file_scanner::decode_detail

#endif
