// Bit text with vector instructions.
//
// Expansion: each byte copied to eight places by a shuffle, each place tested
// for one bit (bit 7 in the first), and "0" minus the all-ones of a set bit
// is "1".
// Packing: each character compared with "1", the eight results of each byte
// reversed by a shuffle so that the first lands in bit 7, and the high bits
// gathered by movemask.
#include "bittext/bits_vector.h"

#if FILE_SCANNER_X86

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace file_scanner::bits_detail {

FILE_SCANNER_TARGET_SSSE3 std::size_t expand_ssse3(const unsigned char* bytes, std::size_t n,
                                                   char* out) {
  const __m128i select = _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m128i zero = _mm_set1_epi8('0');
  std::size_t done = 0;
  for (; n - done >= 16; done += 16, out += 128) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
    for (int j = 0; j < 8; ++j) {
      const auto a = static_cast<char>(2 * j), b = static_cast<char>(2 * j + 1);
      const __m128i spread = _mm_setr_epi8(a, a, a, a, a, a, a, a, b, b, b, b, b, b, b, b);
      const __m128i set =
          _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(v, spread), select), select);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_sub_epi8(zero, set));
    }
  }
  return done;
}

FILE_SCANNER_TARGET_AVX2 std::size_t expand_avx2(const unsigned char* bytes, std::size_t n,
                                                 char* out) {
  const __m256i select =
      _mm256_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16,
                       8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m256i zero = _mm256_set1_epi8('0');
  std::size_t done = 0;
  for (; n - done >= 16; done += 16, out += 128) {
    const __m256i v = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done)));
    for (int j = 0; j < 4; ++j) {
      // Bytes 4j and 4j + 1 in the low half, 4j + 2 and 4j + 3 in the high.
      const auto a = static_cast<char>(4 * j), b = static_cast<char>(4 * j + 1);
      const auto c = static_cast<char>(4 * j + 2), d = static_cast<char>(4 * j + 3);
      const __m256i spread = _mm256_setr_epi8(a, a, a, a, a, a, a, a, b, b, b, b, b, b, b, b, c, c,
                                              c, c, c, c, c, c, d, d, d, d, d, d, d, d);
      const __m256i set =
          _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, spread), select), select);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), _mm256_sub_epi8(zero, set));
    }
  }
  return done;
}

FILE_SCANNER_TARGET_SSSE3 std::size_t pack_ssse3(const char* bits, std::size_t whole, char* out) {
  const __m128i one = _mm_set1_epi8('1');
  const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t done = 0;
  for (; whole - done >= 2; done += 2, bits += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
    const auto two = static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_shuffle_epi8(_mm_cmpeq_epi8(v, one), reverse)));
    std::memcpy(out + done, &two, 2);
  }
  return done;
}

FILE_SCANNER_TARGET_AVX2 std::size_t pack_avx2(const char* bits, std::size_t whole, char* out) {
  const __m256i one = _mm256_set1_epi8('1');
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t done = 0;
  for (; whole - done >= 8; done += 8, bits += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 32));
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_shuffle_epi8(_mm256_cmpeq_epi8(v0, one), reverse)));
    const auto high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_shuffle_epi8(_mm256_cmpeq_epi8(v1, one), reverse)));
    const std::uint64_t eight = std::uint64_t{high} << 32 | low;
    std::memcpy(out + done, &eight, 8);
  }
  return done;
}

}  // namespace file_scanner::bits_detail

#endif
