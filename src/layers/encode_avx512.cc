// The merges on 64-byte registers (AVX-512 with VBMI2), run only when
// kernel.h says the processor and the system have them. The step rule is
// the one of the AVX2 path in encode_vector.cc, on one register a round:
// every character must be a single row, the pair rows that match give the
// starts, the greedy cut takes the first, third, fifth ... of each run of
// starts, and the taken pairs' first characters become their codes. What
// the narrower paths do with shuffle tables, one byte compression does
// here: the kept characters packed to the front of the register, all 64
// stored, and the output moved on by their number. At most every second
// character is dropped, so at least 32 are kept and a store reaches at most
// 32 bytes past the last of them (path_slack).
#include "layers/encode_paths.h"

#if FILE_SCANNER_X86

#include <immintrin.h>

#include <cstdint>

namespace file_scanner::encode_paths {

namespace {

// Sixteen bytes in each 128-bit lane, for the shuffles that look them up.
// (The masked broadcast: GCC 12's plain one reads an undefined register.)
FILE_SCANNER_TARGET_AVX512 inline __m512i lanes(const unsigned char* sixteen) {
  return _mm512_mask_broadcast_i32x4(_mm512_setzero_si512(), 0xFFFF,
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

}  // namespace

FILE_SCANNER_TARGET_AVX512 const byte* merge_avx512(const merge_table& t, const byte* p,
                                                    const byte* stop, const byte* end, char*& out) {
  char* w = out;
  const __m512i low = _mm512_set1_epi8(static_cast<char>(t.single_low));
  const __m512i top = _mm512_set1_epi8(static_cast<char>(t.single_count - 1));
  const __m512i second = lanes(t.wide_second.data());
  const __m512i code = lanes(t.wide_code.data());
  const unsigned single_low = t.single_low, single_top = t.single_count - 1u;
  std::uint64_t taken = 0;
  // The look-ahead of the last character must be a single row too, so that
  // every look-ahead compared is one.
  while (p < stop && end - p >= 65 && static_cast<unsigned>(p[64] - single_low) <= single_top) {
    const __m512i x = _mm512_loadu_si512(p);
    const __m512i v = _mm512_sub_epi8(x, low);
    if (_mm512_cmpgt_epu8_mask(v, top) != 0) break;
    const std::uint64_t pair =
        _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(second, v), _mm512_loadu_si512(p + 1));
    const std::uint64_t starts = pair & ~taken;
    const std::uint64_t pairs = taken_pairs(starts);
    const std::uint64_t keep = ~((pairs << 1) | taken);
    const __m512i coded = _mm512_mask_blend_epi8(pair, x, _mm512_shuffle_epi8(code, v));
    _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, coded));
    w += __builtin_popcountll(keep);
    taken = pairs >> 63;
    p += 64;
  }
  out = w;
  return p + taken;
}

}  // namespace file_scanner::encode_paths

#endif
