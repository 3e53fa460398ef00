// The vector paths with Advanced SIMD on 64-bit ARM, 16 bytes a register,
// by the rules of the x86 paths (encode_vector.cc):
//
// Layer 1, per 32 characters: a de-interleaving load puts the first of each
// pair in one register and the second in another; every byte must be "0"
// or "1" (clearing the low bit gives "0"); each pair's value is 2 * first +
// second, and picks its digit by a table lookup.
//
// Merges, per 32 characters: every byte must be a single row, the pair rows
// that match give the starts, the greedy cut takes the first, third, fifth
// ... of each run of starts (taken_pairs), and the taken pairs' first
// characters become their codes. The kept bytes are packed eight at a time
// by a table lookup whose control comes from a table indexed by their eight
// keep bits. The processor has no byte mask instruction: a mask's bytes,
// each kept as the weight of its place in its eight, are added pairwise
// three times over.
#include "layers/encode_paths.h"

#if FILE_SCANNER_NEON

#include <arm_neon.h>

#include <array>
#include <cstdint>

#include "layers/neon_bytes.h"

namespace file_scanner::encode_paths {

namespace {

// Packs the kept bytes of each eight of x to the front of that eight and
// stores them one after the other at w.
inline void pack16(char*& w, uint8x16_t x, unsigned keep) {
  const unsigned keep_low = keep & 0xFFu, keep_high = (keep >> 8) & 0xFFu;
  vst1_u8(reinterpret_cast<std::uint8_t*>(w),
          vqtbl1_u8(x, vcreate_u8(neon::packing.low[keep_low])));
  w += neon::packing.count[keep_low];
  vst1_u8(reinterpret_cast<std::uint8_t*>(w),
          vqtbl1_u8(x, vcreate_u8(neon::packing.high[keep_high])));
  w += neon::packing.count[keep_high];
}

}  // namespace

const byte* layer1_neon(const byte* p, const byte* stop, const byte* end, char*& out) {
  char* w = out;
  const uint8x16_t clear_low = vdupq_n_u8(0xFE);
  const uint8x16_t zero = vdupq_n_u8('0');
  const uint8x16_t two_bits = vdupq_n_u8(3);
  const uint8x16_t digits = {
      static_cast<std::uint8_t>(layer1_digits[0]), static_cast<std::uint8_t>(layer1_digits[1]),
      static_cast<std::uint8_t>(layer1_digits[2]), static_cast<std::uint8_t>(layer1_digits[3])};
  while (p < stop && end - p >= 32) {
    const uint8x16x2_t pairs = vld2q_u8(p);
    const uint8x16_t first = pairs.val[0], second = pairs.val[1];
    const uint8x16_t bits = vandq_u8(vceqq_u8(vandq_u8(first, clear_low), zero),
                                     vceqq_u8(vandq_u8(second, clear_low), zero));
    if (vminvq_u8(bits) != 0xFF) break;
    // The first shifted up by one, with the second's low bit put in below.
    const uint8x16_t values = vandq_u8(vsliq_n_u8(second, first, 1), two_bits);
    vst1q_u8(reinterpret_cast<std::uint8_t*>(w), vqtbl1q_u8(digits, values));
    w += 16;
    p += 32;
  }
  out = w;
  return p;
}

const byte* merge_neon(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                       char*& out) {
  char* w = out;
  const uint8x16_t low = vdupq_n_u8(t.single_low);
  const uint8x16_t top = vdupq_n_u8(static_cast<std::uint8_t>(t.single_count - 1));
  const uint8x16_t second = vld1q_u8(t.wide_second.data());
  const uint8x16_t code = vld1q_u8(t.wide_code.data());
  const unsigned single_low = t.single_low, single_top = t.single_count - 1u;
  std::uint32_t taken = 0;
  // Two registers a round, and the look-ahead of the last character must be
  // a single row too, so that every look-ahead compared is one.
  while (p < stop && end - p >= 33 && static_cast<unsigned>(p[32] - single_low) <= single_top) {
    const uint8x16_t x0 = vld1q_u8(p), x1 = vld1q_u8(p + 16);
    const uint8x16_t v0 = vsubq_u8(x0, low), v1 = vsubq_u8(x1, low);
    if (vminvq_u8(vandq_u8(vcleq_u8(v0, top), vcleq_u8(v1, top))) != 0xFF) break;
    const uint8x16_t pair0 = vceqq_u8(vqtbl1q_u8(second, v0), vld1q_u8(p + 1));
    const uint8x16_t pair1 = vceqq_u8(vqtbl1q_u8(second, v1), vld1q_u8(p + 17));
    const std::uint32_t starts = neon::byte_marks(pair0, pair1) & ~taken;
    const auto pairs = static_cast<std::uint32_t>(taken_pairs(starts));
    const std::uint32_t keep = ~((pairs << 1) | taken);
    // Every start becomes its code: a start the cut does not take is the
    // second half of a pair it does take, and is not kept.
    pack16(w, vbslq_u8(pair0, vqtbl1q_u8(code, v0), x0), keep);
    pack16(w, vbslq_u8(pair1, vqtbl1q_u8(code, v1), x1), keep >> 16);
    taken = pairs >> 31;
    p += 32;
  }
  out = w;
  return p + taken;
}

}  // namespace file_scanner::encode_paths

#endif
