// The decoder with Advanced SIMD on 64-bit ARM: 16 characters of code
// classified at a time by table lookups over code_classes, as the AVX2
// kernel does for 32 (stream_decode_avx2.cc), and their bits joined without
// a bit gather, which the processor lacks: neighbours joined in lanes twice
// as wide, the first's bits shifted up by the second's count (a shift by a
// count per lane) and the second's added, three times over, which leaves
// two groups of at most 32 bits and their lengths.
//
//   "6" "3"   bits 0000 (4), 01 (2)   ->   0000 << 2 | 01 = 000001 (6 bits)
#include "layers/stream_kernels.h"

#if FILE_SCANNER_NEON

#include <arm_neon.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace file_scanner::stream::detail {

namespace {

// By the classifier's slot: the character's bits, right-aligned, and their
// count.
struct counted_slots {
  std::array<unsigned char, 16> bits{}, count{};
};

const counted_slots& slots() {
  static const counted_slots s = [] {
    counted_slots c;
    const classifier& k = code_classes;
    for (std::size_t i = 0; i < 16; ++i) {
      const int n = std::popcount(static_cast<unsigned>(k.mask[i]));
      c.bits[i] = static_cast<unsigned char>(k.value[i] >> (4 - n));
      c.count[i] = static_cast<unsigned char>(n);
    }
    return c;
  }();
  return s;
}

// Appends the `n` bits of `value` (at most 32) to the `count` bits of
// `acc` (below 32); every 32 bits become four bytes at `out`, first bit
// highest, as the other kernels write them.
inline char* put_bits(std::uint64_t& acc, unsigned& count, std::uint64_t value, unsigned n,
                      char* out) {
  acc = (acc << n) | value;
  count += n;  // below 64
  // The word is always stored, and kept only when whole: whether or not 32
  // bits are complete, the newest 32 start at count % 32.
  const std::uint32_t group = __builtin_bswap32(static_cast<std::uint32_t>(acc >> (count & 31)));
  std::memcpy(out, &group, 4);
  out += 4 * (count >> 5);
  count &= 31;
  return out;
}

}  // namespace

decoded decode_neon(const decode_table& table, decode_carry& carry, const unsigned char* in,
                    std::size_t size, char* out) {
  const classifier& k = code_classes;
  const counted_slots& s = slots();
  const uint8x16_t delta = vld1q_u8(k.delta.data()), expected = vld1q_u8(k.expected.data());
  const uint8x16_t bits = vld1q_u8(s.bits.data()), counts = vld1q_u8(s.count.data());
  // A slot with its top bit set stands for no character; an index of 16 or
  // more looks up zero, which matches no byte that has such a slot.
  const uint8x16_t slot_bits = vdupq_n_u8(0x8f);
  const uint16x8_t low8 = vdupq_n_u16(0x00ff);
  const uint32x4_t low16 = vdupq_n_u32(0xffff);
  const uint64x2_t low32 = vdupq_n_u64(0xffffffff);
  out = flush_bytes(carry, out);
  std::uint64_t acc = carry.bits;
  unsigned count = carry.count;
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const uint8x16_t c = vld1q_u8(in + i);
    const uint8x16_t slot = vandq_u8(vaddq_u8(c, vqtbl1q_u8(delta, vshrq_n_u8(c, 4))), slot_bits);
    const uint8x16_t code = vceqq_u8(vqtbl1q_u8(expected, slot), c);
    if (!table.ignore_garbage && vminvq_u8(code) != 0xff) break;
    // What is not code adds no bits.
    const uint8x16_t v = vandq_u8(vqtbl1q_u8(bits, slot), code);
    const uint8x16_t n = vandq_u8(vqtbl1q_u8(counts, slot), code);
    // Pairs of characters in 16-bit lanes, then fours, then eights; the
    // first of each pair is in the low half of its lane.
    const uint16x8_t v0 = vreinterpretq_u16_u8(v), n0 = vreinterpretq_u16_u8(n);
    const uint16x8_t v1 =
        vorrq_u16(vshlq_u16(vandq_u16(v0, low8), vreinterpretq_s16_u16(vshrq_n_u16(n0, 8))),
                  vshrq_n_u16(v0, 8));
    const uint16x8_t n1 = vpaddlq_u8(n);
    const uint32x4_t w1 = vreinterpretq_u32_u16(v1), m1 = vreinterpretq_u32_u16(n1);
    const uint32x4_t v2 =
        vorrq_u32(vshlq_u32(vandq_u32(w1, low16), vreinterpretq_s32_u32(vshrq_n_u32(m1, 16))),
                  vshrq_n_u32(w1, 16));
    const uint32x4_t n2 = vpaddlq_u16(n1);
    const uint64x2_t w2 = vreinterpretq_u64_u32(v2), m2 = vreinterpretq_u64_u32(n2);
    const uint64x2_t v3 =
        vorrq_u64(vshlq_u64(vandq_u64(w2, low32), vreinterpretq_s64_u64(vshrq_n_u64(m2, 32))),
                  vshrq_n_u64(w2, 32));
    const uint64x2_t n3 = vpaddlq_u32(n2);
    out = put_bits(acc, count, vgetq_lane_u64(v3, 0), static_cast<unsigned>(vgetq_lane_u64(n3, 0)),
                   out);
    out = put_bits(acc, count, vgetq_lane_u64(v3, 1), static_cast<unsigned>(vgetq_lane_u64(n3, 1)),
                   out);
  }
  carry.bits = acc;
  carry.count = count;
  // The rest, and a round with garbage from its first character on.
  return decode_lookup(table, carry, in + i, size - i, out);
}

}  // namespace file_scanner::stream::detail

#endif
