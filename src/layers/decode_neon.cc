// The decoder with Advanced SIMD on 64-bit ARM. A round takes 16 code
// characters:
//
//   1. classify: as the x86 kernels do, two table lookups on each byte's low
//      four bits, each kept where the high four bits are those of its row,
//      give per byte mask << 4 | bits (decode_fused.h), zero for a byte that
//      stands for nothing;
//   2. gather: neighbours joined in lanes twice as wide, the second's bits
//      shifted above the first's by the first's count (a shift by a count
//      per lane), three times over, which leaves two groups of at most 32
//      bits and their lengths, then one word;
//   3. expand: each bit of that word to a character "0" or "1", by a lookup
//      that copies each byte to eight places and a test of one bit in each.
//
// A round writes the whole width its input can stand for, 4 characters per
// code character, of which the next round overwrites all but what is taken;
// the tail of fewer than 16 characters goes to the lookup kernel.
#include "layers/decode_vector.h"

#if FILE_SCANNER_NEON

#include <arm_neon.h>

#include <cstdint>

#include "layers/decode_fused.h"

namespace file_scanner::decode_detail {

static_assert(max_bits == 4, "a round writes four characters per code character");

namespace {

// Writes the 64 bit characters of `word`, first bit lowest.
inline void expand64(std::uint64_t word, char* w) {
  const uint8x16_t x = vreinterpretq_u8_u64(vdupq_n_u64(word));
  const uint8x16_t select = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t zero = vdupq_n_u8('0');
  const uint8x16_t two = vdupq_n_u8(2);
  auto* to = reinterpret_cast<std::uint8_t*>(w);
  // Bytes 2k and 2k + 1 of the word, each in eight places.
  uint8x16_t spread = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
#pragma GCC unroll 8
  for (unsigned k = 0; k < 4; ++k, spread = vaddq_u8(spread, two)) {
    vst1q_u8(to + 16 * k, vsubq_u8(zero, vtstq_u8(vqtbl1q_u8(x, spread), select)));
  }
}

}  // namespace

std::size_t decode_neon(const unsigned char* p, const unsigned char* end, char* out) {
  const uint8x16_t table0 = vld1q_u8(classes.group[0].entry.data());
  const uint8x16_t table1 = vld1q_u8(classes.group[1].entry.data());
  const uint8x16_t high0 = vdupq_n_u8(classes.group[0].high);
  const uint8x16_t high1 = vdupq_n_u8(classes.group[1].high);
  const uint8x16_t low4 = vdupq_n_u8(0x0F);
  const uint16x8_t low8 = vdupq_n_u16(0x00FF);
  const uint32x4_t low16 = vdupq_n_u32(0xFFFF);
  const uint64x2_t low32 = vdupq_n_u64(0xFFFFFFFF);
  char* w = out;
  while (end - p >= 16) {
    const uint8x16_t v = vld1q_u8(p);
    const uint8x16_t low = vandq_u8(v, low4);
    const uint8x16_t high = vshrq_n_u8(v, 4);
    const uint8x16_t entry = vorrq_u8(vandq_u8(vqtbl1q_u8(table0, low), vceqq_u8(high, high0)),
                                      vandq_u8(vqtbl1q_u8(table1, low), vceqq_u8(high, high1)));
    const uint8x16_t bits = vandq_u8(entry, low4);
    const uint8x16_t count = vcntq_u8(vshrq_n_u8(entry, 4));
    // Pairs, fours, eights: the first of each in the low half of its lane.
    const uint16x8_t b1 = vreinterpretq_u16_u8(bits);
    const uint16x8_t n1 = vreinterpretq_u16_u8(count);
    const uint16x8_t j1 =
        vorrq_u16(vandq_u16(b1, low8),
                  vshlq_u16(vshrq_n_u16(b1, 8), vreinterpretq_s16_u16(vandq_u16(n1, low8))));
    const uint16x8_t c1 = vpaddlq_u8(count);
    const uint32x4_t b2 = vreinterpretq_u32_u16(j1);
    const uint32x4_t j2 =
        vorrq_u32(vandq_u32(b2, low16),
                  vshlq_u32(vshrq_n_u32(b2, 16),
                            vreinterpretq_s32_u32(vandq_u32(vreinterpretq_u32_u16(c1), low16))));
    const uint32x4_t c2 = vpaddlq_u16(c1);
    const uint64x2_t b3 = vreinterpretq_u64_u32(j2);
    const uint64x2_t j3 =
        vorrq_u64(vandq_u64(b3, low32),
                  vshlq_u64(vshrq_n_u64(b3, 32),
                            vreinterpretq_s64_u64(vandq_u64(vreinterpretq_u64_u32(c2), low32))));
    const uint64x2_t c3 = vpaddlq_u32(c2);
    const auto first = static_cast<unsigned>(vgetq_lane_u64(c3, 0));
    const auto second = static_cast<unsigned>(vgetq_lane_u64(c3, 1));
    // Each half holds at most 32 bits, so the shift stays below 64.
    expand64(vgetq_lane_u64(j3, 0) | vgetq_lane_u64(j3, 1) << first, w);
    w += first + second;
    p += 16;
  }
  return static_cast<std::size_t>(w - out) + decode_lookup(p, end, w);
}

}  // namespace file_scanner::decode_detail

#endif
