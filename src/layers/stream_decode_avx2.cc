// The decoder with AVX2: 32 characters of code classified at a time by
// byte shuffles over code_classes, their bits gathered with pext.
#include "layers/stream_x86.h"

#if FILE_SCANNER_X86

#include <cstring>

namespace file_scanner::stream::detail {

namespace {

FILE_SCANNER_TARGET_AVX2 inline char* put_bits(std::uint64_t& acc, unsigned& count,
                                               std::uint32_t word, std::uint32_t mask, char* out) {
  const auto n = static_cast<unsigned>(__builtin_popcount(mask));
  acc = (acc << n) | _pext_u32(word, mask);
  count += n;  // below 40
  // The bits left-aligned in a word, first byte first; only the whole bytes
  // are kept.
  const std::uint64_t be = __builtin_bswap64((acc << (63 - count)) << 1);
  std::memcpy(out, &be, 8);
  out += count >> 3;
  count &= 7;
  return out;
}

}  // namespace

FILE_SCANNER_TARGET_AVX2 decoded decode_avx2(const decode_table& table, decode_carry& carry,
                                             const unsigned char* in, std::size_t size, char* out) {
  const classifier& k = code_classes;
  const __m256i delta = load_table(k.delta), expected = load_table(k.expected);
  const __m256i value = load_table(k.value), mask = load_table(k.mask);
  const __m256i low4 = _mm256_set1_epi8(0x0f);
  const __m256i first_high = _mm256_set1_epi16(0x0110);  // first byte * 16 + second
  out = flush_bytes(carry, out);
  std::uint64_t acc = carry.bits;
  unsigned count = carry.count;
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), low4);
    const __m256i slot = _mm256_add_epi8(c, _mm256_shuffle_epi8(delta, high));
    const __m256i code = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(expected, slot), c);
    if (!table.ignore_garbage && _mm256_movemask_epi8(code) != -1) break;
    const __m256i v = _mm256_and_si256(_mm256_shuffle_epi8(value, slot), code);
    const __m256i m = _mm256_and_si256(_mm256_shuffle_epi8(mask, slot), code);
    // Two characters' four bits to a byte, first character high; per 128-bit
    // half: the values of 16 characters, then their masks.
    const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(v, first_high),
                                               _mm256_maddubs_epi16(m, first_high));
    for (int half = 0; half < 2; ++half) {
      const auto vw = static_cast<std::uint64_t>(half == 0 ? _mm256_extract_epi64(packed, 0)
                                                           : _mm256_extract_epi64(packed, 2));
      const auto mw = static_cast<std::uint64_t>(half == 0 ? _mm256_extract_epi64(packed, 1)
                                                           : _mm256_extract_epi64(packed, 3));
      const std::uint64_t vb = __builtin_bswap64(vw), mb = __builtin_bswap64(mw);
      out = put_bits(acc, count, static_cast<std::uint32_t>(vb >> 32),
                     static_cast<std::uint32_t>(mb >> 32), out);
      out =
          put_bits(acc, count, static_cast<std::uint32_t>(vb), static_cast<std::uint32_t>(mb), out);
    }
  }
  carry.bits = acc;
  carry.count = count;
  // The rest, and a block with garbage from its first character on.
  const decoded rest = decode_lookup(table, carry, in + i, size - i, out);
  return rest;
}

}  // namespace file_scanner::stream::detail

#endif
