// The vector paths (SSSE3: 16 bytes a register, AVX2: 32), compiled for those
// instruction sets function by function and run only when kernel.h says the
// processor has them.
//
// Layer 1, per group of characters: every byte must be "0" or "1" (clearing
// the low bit gives "0"); each pair's value is 2 * first + second, which one
// multiply-add gives as a 16-bit number; packed to bytes, each value picks
// its digit by a byte shuffle. With AVX2 the packing works within each
// 128-bit half, so the 64-bit quarters are put back in order:
//
//   64 characters  ->  pack_a_b  ->  quarters  [a0 b0 a1 b1]  ->  [a0 a1 b0 b1]
//
// Merges, per group: every byte must be a single row (one unsigned compare
// of byte - single_low against single_count - 1), so each step either takes
// a pair row or passes one character. Then, as bit masks over the group
// (bit i for character i):
//
//   starts   pair rows that match at i (character i and i + 1), minus bit 0
//            when the step before took character 0
//   taken    the pairs the greedy cut from the left takes: in each run of
//            consecutive starts, the first, third, fifth ... of the run
//   keep     every character but the second halves of the taken pairs
//
// Worked example, layer 2 (pairs "22" -> 6, "34" -> 7), bits shown first
// character first:
//
//   text     2 2 2 3 4 5 2 2
//   starts   1 1 0 1 0 0 1 0     ("22" at 0 and 1, "34" at 3, "22" at 6)
//   taken    1 0 0 1 0 0 1 0     (in the run at 0..1 only its first)
//   keep     1 0 1 1 0 1 1 0
//   output   6 2 7 5 6
//
// The taken pairs' first characters become their codes and the kept bytes
// are packed eight at a time by a shuffle whose control comes from a table
// indexed by the eight keep bits. The run rule comes from one addition: the
// heads of runs that begin at even positions, added to the starts, carry
// through exactly those runs.
#include "layers/encode_paths.h"

#ifdef FILE_SCANNER_X86_PATHS

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace file_scanner::encode_paths {

namespace {

// For each set of kept bytes among eight, their positions packed to the
// front.
constexpr std::array<std::uint64_t, 256> compaction = [] {
  std::array<std::uint64_t, 256> t{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    std::uint64_t order = 0;
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (keep & (1u << i)) order |= std::uint64_t{i} << (8 * n++);
    }
    t[keep] = order;
  }
  return t;
}();

// The pairs the greedy cut takes among `starts`: in each run of set bits,
// the first, third, fifth ... bit. Works for any width up to 32 bits.
inline std::uint32_t taken_pairs(std::uint32_t starts) {
  const std::uint32_t run_heads = starts & ~(starts << 1);
  const std::uint32_t even_runs = ((starts + (run_heads & 0x55555555u)) ^ starts) & starts;
  return (even_runs & 0x55555555u) | (starts & ~even_runs & 0xAAAAAAAAu);
}

inline void store8(char*& w, __m128i v, unsigned keep) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w), v);
  w += __builtin_popcount(keep);
}

}  // namespace

__attribute__((target("ssse3"))) const byte* layer1_ssse3(const byte* p, const byte* end,
                                                          char*& out) {
  char* w = out;
  const __m128i clear_low = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i low = _mm_set1_epi8(1);
  // Unsigned bits times signed weights: 2 for the first of a pair, 1 for the
  // second.
  const __m128i weights = _mm_set1_epi16(0x0102);
  const __m128i digits = _mm_setr_epi8(layer1_digits[0], layer1_digits[1], layer1_digits[2],
                                       layer1_digits[3], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  while (end - p >= 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i bits = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(a, clear_low), zero),
                                       _mm_cmpeq_epi8(_mm_and_si128(b, clear_low), zero));
    if (_mm_movemask_epi8(bits) != 0xFFFF) break;
    const __m128i va = _mm_maddubs_epi16(_mm_and_si128(a, low), weights);
    const __m128i vb = _mm_maddubs_epi16(_mm_and_si128(b, low), weights);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                     _mm_shuffle_epi8(digits, _mm_packus_epi16(va, vb)));
    w += 16;
    p += 32;
  }
  out = w;
  return p;
}

__attribute__((target("avx2"))) const byte* layer1_avx2(const byte* p, const byte* end,
                                                        char*& out) {
  char* w = out;
  const __m256i clear_low = _mm256_set1_epi8(static_cast<char>(0xFE));
  const __m256i zero = _mm256_set1_epi8('0');
  const __m256i low = _mm256_set1_epi8(1);
  const __m256i weights = _mm256_set1_epi16(0x0102);
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(layer1_digits[0], layer1_digits[1], layer1_digits[2], layer1_digits[3], 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 0, 0));
  while (end - p >= 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i bits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(a, clear_low), zero),
                                          _mm256_cmpeq_epi8(_mm256_and_si256(b, clear_low), zero));
    if (_mm256_movemask_epi8(bits) != -1) break;
    const __m256i va = _mm256_maddubs_epi16(_mm256_and_si256(a, low), weights);
    const __m256i vb = _mm256_maddubs_epi16(_mm256_and_si256(b, low), weights);
    const __m256i values = _mm256_permute4x64_epi64(_mm256_packus_epi16(va, vb), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), _mm256_shuffle_epi8(digits, values));
    w += 32;
    p += 64;
  }
  out = w;
  return p;
}

__attribute__((target("ssse3,popcnt"))) const byte* merge_ssse3(const merge_table& t, const byte* p,
                                                                const byte* end, char*& out) {
  char* w = out;
  const __m128i low = _mm_set1_epi8(static_cast<char>(t.single_low));
  const __m128i top = _mm_set1_epi8(static_cast<char>(t.single_count - 1));
  __m128i first[2], second[2], code[2];
  for (int r = 0; r < 2; ++r) {
    first[r] = _mm_set1_epi8(static_cast<char>(t.wide_first[r]));
    second[r] = _mm_set1_epi8(static_cast<char>(t.wide_second[r]));
    code[r] = _mm_set1_epi8(static_cast<char>(t.wide_code[r]));
  }
  const __m128i spread = _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  unsigned taken = 0;
  while (end - p >= 17) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i v = _mm_sub_epi8(x, low);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)) != 0xFFFF) break;
    const __m128i is0 = _mm_cmpeq_epi8(x, first[0]);
    const __m128i is1 = _mm_cmpeq_epi8(x, first[1]);
    const __m128i pair = _mm_or_si128(_mm_and_si128(is0, _mm_cmpeq_epi8(next, second[0])),
                                      _mm_and_si128(is1, _mm_cmpeq_epi8(next, second[1])));
    const std::uint32_t starts = static_cast<std::uint32_t>(_mm_movemask_epi8(pair)) & ~taken;
    const std::uint32_t pairs = taken_pairs(starts) & 0xFFFFu;
    const std::uint32_t keep = ~((pairs << 1) | taken) & 0xFFFFu;
    const __m128i at_pair = _mm_cmpeq_epi8(
        _mm_and_si128(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(pairs)), spread), bit),
        bit);
    const __m128i codes = _mm_or_si128(_mm_and_si128(is0, code[0]), _mm_and_si128(is1, code[1]));
    const __m128i y = _mm_or_si128(_mm_andnot_si128(at_pair, x), _mm_and_si128(at_pair, codes));
    const unsigned keep_low = keep & 0xFFu, keep_high = keep >> 8;
    store8(w, _mm_shuffle_epi8(y, _mm_cvtsi64_si128(static_cast<long long>(compaction[keep_low]))),
           keep_low);
    store8(w,
           _mm_shuffle_epi8(_mm_srli_si128(y, 8),
                            _mm_cvtsi64_si128(static_cast<long long>(compaction[keep_high]))),
           keep_high);
    taken = (pairs >> 15) & 1u;
    p += 16;
  }
  out = w;
  return p + taken;
}

__attribute__((target("avx2,popcnt"))) const byte* merge_avx2(const merge_table& t, const byte* p,
                                                              const byte* end, char*& out) {
  char* w = out;
  const __m256i low = _mm256_set1_epi8(static_cast<char>(t.single_low));
  const __m256i top = _mm256_set1_epi8(static_cast<char>(t.single_count - 1));
  __m256i first[2], second[2], code[2];
  for (int r = 0; r < 2; ++r) {
    first[r] = _mm256_set1_epi8(static_cast<char>(t.wide_first[r]));
    second[r] = _mm256_set1_epi8(static_cast<char>(t.wide_second[r]));
    code[r] = _mm256_set1_epi8(static_cast<char>(t.wide_code[r]));
  }
  // Byte i of the 32-bit mask of taken pairs, spread over bytes 8i..8i+7
  // (within each 128-bit half, whose bytes 0..3 both hold the whole mask).
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  // The shuffles work within 128-bit halves: the second eight bytes of each
  // half are picked by positions 8..15.
  constexpr std::uint64_t upper = 0x0808080808080808ull;
  std::uint32_t taken = 0;
  while (end - p >= 33) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i v = _mm256_sub_epi8(x, low);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, top), v)) != -1) break;
    const __m256i is0 = _mm256_cmpeq_epi8(x, first[0]);
    const __m256i is1 = _mm256_cmpeq_epi8(x, first[1]);
    const __m256i pair = _mm256_or_si256(_mm256_and_si256(is0, _mm256_cmpeq_epi8(next, second[0])),
                                         _mm256_and_si256(is1, _mm256_cmpeq_epi8(next, second[1])));
    const std::uint32_t starts = static_cast<std::uint32_t>(_mm256_movemask_epi8(pair)) & ~taken;
    const std::uint32_t pairs = taken_pairs(starts);
    const std::uint32_t keep = ~((pairs << 1) | taken);
    const __m256i at_pair = _mm256_cmpeq_epi8(
        _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(pairs)), spread),
                         bit),
        bit);
    const __m256i codes =
        _mm256_or_si256(_mm256_and_si256(is0, code[0]), _mm256_and_si256(is1, code[1]));
    const __m256i y = _mm256_blendv_epi8(x, codes, at_pair);
    const unsigned k0 = keep & 0xFFu, k1 = (keep >> 8) & 0xFFu, k2 = (keep >> 16) & 0xFFu,
                   k3 = keep >> 24;
    const __m256i control = _mm256_set_epi64x(
        static_cast<long long>(compaction[k3] + upper), static_cast<long long>(compaction[k2]),
        static_cast<long long>(compaction[k1] + upper), static_cast<long long>(compaction[k0]));
    const __m256i packed = _mm256_shuffle_epi8(y, control);
    const __m128i half0 = _mm256_castsi256_si128(packed);
    const __m128i half1 = _mm256_extracti128_si256(packed, 1);
    store8(w, half0, k0);
    store8(w, _mm_unpackhi_epi64(half0, half0), k1);
    store8(w, half1, k2);
    store8(w, _mm_unpackhi_epi64(half1, half1), k3);
    taken = pairs >> 31;
    p += 32;
  }
  out = w;
  return p + taken;
}

}  // namespace file_scanner::encode_paths

#endif
