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

#if FILE_SCANNER_X86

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

// The same positions plus 8: the second eight bytes of a 16-byte shuffle.
constexpr std::array<std::uint64_t, 256> compaction_upper = [] {
  std::array<std::uint64_t, 256> t = compaction;
  for (std::uint64_t& order : t) order += 0x0808080808080808ull;
  return t;
}();

// The shuffle control that packs the kept bytes of each eight of sixteen to
// the front of that eight.
FILE_SCANNER_TARGET_SSSE3 inline __m128i pack_control(unsigned keep_low, unsigned keep_high) {
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&compaction[keep_low]));
  return _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(low), reinterpret_cast<const double*>(&compaction_upper[keep_high])));
}

// Stores the upper eight bytes of v at w, which need not be aligned.
inline void store_high8(char* w, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(w), _mm_castsi128_ps(v));
}

inline void store8(char*& w, __m128i v, unsigned keep) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w), v);
  w += __builtin_popcount(keep);
}

// Packs the kept bytes of each eight of x to the front of that eight and
// stores them one after the other at w.
FILE_SCANNER_TARGET_AVX2 inline void pack32(char*& w, __m256i x, std::uint32_t keep) {
  const unsigned k0 = keep & 0xFFu, k1 = (keep >> 8) & 0xFFu, k2 = (keep >> 16) & 0xFFu,
                 k3 = keep >> 24;
  const __m256i packed =
      _mm256_shuffle_epi8(x, _mm256_inserti128_si256(_mm256_castsi128_si256(pack_control(k0, k1)),
                                                     pack_control(k2, k3), 1));
  const __m128i half0 = _mm256_castsi256_si128(packed);
  const __m128i half1 = _mm256_extracti128_si256(packed, 1);
  store8(w, half0, k0);
  store_high8(w, half0);
  w += __builtin_popcount(k1);
  store8(w, half1, k2);
  store_high8(w, half1);
  w += __builtin_popcount(k3);
}

}  // namespace

FILE_SCANNER_TARGET_SSSE3 const byte* layer1_ssse3(const byte* p, const byte* stop, const byte* end,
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
  while (p < stop && end - p >= 32) {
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

FILE_SCANNER_TARGET_AVX2 const byte* layer1_avx2(const byte* p, const byte* stop, const byte* end,
                                                 char*& out) {
  char* w = out;
  const __m256i clear_low = _mm256_set1_epi8(static_cast<char>(0xFE));
  const __m256i zero = _mm256_set1_epi8('0');
  const __m256i low = _mm256_set1_epi8(1);
  const __m256i weights = _mm256_set1_epi16(0x0102);
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(layer1_digits[0], layer1_digits[1], layer1_digits[2], layer1_digits[3], 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 0, 0));
  while (p < stop && end - p >= 64) {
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

// Packs the kept bytes of each eight of x to the front of that eight and
// stores them one after the other at w.
FILE_SCANNER_TARGET_SSSE3 inline void pack16(char*& w, __m128i x, unsigned keep) {
  const unsigned keep_low = keep & 0xFFu, keep_high = (keep >> 8) & 0xFFu;
  const __m128i packed = _mm_shuffle_epi8(x, pack_control(keep_low, keep_high));
  store8(w, packed, keep_low);
  store_high8(w, packed);
  w += __builtin_popcount(keep_high);
}

FILE_SCANNER_TARGET_SSSE3 const byte* merge_ssse3(const merge_table& t, const byte* p,
                                                  const byte* stop, const byte* end, char*& out) {
  char* w = out;
  const __m128i low = _mm_set1_epi8(static_cast<char>(t.single_low));
  const __m128i top = _mm_set1_epi8(static_cast<char>(t.single_count - 1));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.wide_second.data()));
  // What turns a pair row's first character into its code.
  __m128i to_code = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.wide_code.data()));
  to_code = _mm_sub_epi8(
      to_code,
      _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), low));
  const unsigned single_low = t.single_low, single_top = t.single_count - 1u;
  std::uint32_t taken = 0;
  // Two registers a round, and the look-ahead of the last character must be
  // a single row too, so that every look-ahead compared is one.
  while (p < stop && end - p >= 33 && static_cast<unsigned>(p[32] - single_low) <= single_top) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i v0 = _mm_sub_epi8(x0, low), v1 = _mm_sub_epi8(x1, low);
    const __m128i singles = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(v0, top), v0),
                                          _mm_cmpeq_epi8(_mm_min_epu8(v1, top), v1));
    if (_mm_movemask_epi8(singles) != 0xFFFF) break;
    const __m128i pair0 = _mm_cmpeq_epi8(_mm_shuffle_epi8(second, v0),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    const __m128i pair1 = _mm_cmpeq_epi8(_mm_shuffle_epi8(second, v1),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 17)));
    const std::uint32_t starts = (static_cast<std::uint32_t>(_mm_movemask_epi8(pair0)) |
                                  static_cast<std::uint32_t>(_mm_movemask_epi8(pair1)) << 16) &
                                 ~taken;
    const auto pairs = static_cast<std::uint32_t>(taken_pairs(starts));
    const std::uint32_t keep = ~((pairs << 1) | taken);
    // Every start becomes its code: a start the cut does not take is the
    // second half of a pair it does take, and is not kept.
    const __m128i y0 = _mm_add_epi8(x0, _mm_and_si128(pair0, _mm_shuffle_epi8(to_code, v0)));
    const __m128i y1 = _mm_add_epi8(x1, _mm_and_si128(pair1, _mm_shuffle_epi8(to_code, v1)));
    pack16(w, y0, keep);
    pack16(w, y1, keep >> 16);
    taken = pairs >> 31;
    p += 32;
  }
  out = w;
  return p + taken;
}

FILE_SCANNER_TARGET_AVX2 const byte* merge_avx2(const merge_table& t, const byte* p,
                                                const byte* stop, const byte* end, char*& out) {
  char* w = out;
  const __m256i low = _mm256_set1_epi8(static_cast<char>(t.single_low));
  const __m256i top = _mm256_set1_epi8(static_cast<char>(t.single_count - 1));
  const __m256i second = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.wide_second.data())));
  const __m256i code = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.wide_code.data())));
  const unsigned single_low = t.single_low, single_top = t.single_count - 1u;
  std::uint64_t taken = 0;
  // As merge_ssse3, two registers of 32 a round.
  while (p < stop && end - p >= 65 && static_cast<unsigned>(p[64] - single_low) <= single_top) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i v0 = _mm256_sub_epi8(x0, low), v1 = _mm256_sub_epi8(x1, low);
    const __m256i singles = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v0, top), v0),
                                             _mm256_cmpeq_epi8(_mm256_min_epu8(v1, top), v1));
    if (_mm256_movemask_epi8(singles) != -1) break;
    const __m256i pair0 =
        _mm256_cmpeq_epi8(_mm256_shuffle_epi8(second, v0),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)));
    const __m256i pair1 =
        _mm256_cmpeq_epi8(_mm256_shuffle_epi8(second, v1),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33)));
    const std::uint64_t starts =
        (static_cast<std::uint32_t>(_mm256_movemask_epi8(pair0)) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(pair1))} << 32) &
        ~taken;
    const std::uint64_t pairs = taken_pairs(starts);
    const std::uint64_t keep = ~((pairs << 1) | taken);
    const __m256i y0 = _mm256_blendv_epi8(x0, _mm256_shuffle_epi8(code, v0), pair0);
    const __m256i y1 = _mm256_blendv_epi8(x1, _mm256_shuffle_epi8(code, v1), pair1);
    pack32(w, y0, static_cast<std::uint32_t>(keep));
    pack32(w, y1, static_cast<std::uint32_t>(keep >> 32));
    taken = pairs >> 63;
    p += 64;
  }
  out = w;
  return p + taken;
}

}  // namespace file_scanner::encode_paths

#endif
