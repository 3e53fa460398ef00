// The encoder with Advanced SIMD on 64-bit ARM: the tokens of 16 bytes at a
// time, worked out for every digit with table lookups over the token rules
// as the WebAssembly kernel does (stream_encode_simd128.cc), and the
// characters of the digits that begin tokens packed eight at a time by a
// lookup whose control, and the count of what it keeps, come from a table
// indexed by their eight marks.
//
// The processor's table lookup gives zero for an index of 16 or more, as
// WebAssembly's swizzle does; every index here is below 16. It has no byte
// mask instruction: a mask's bytes, each kept as the weight of its place,
// are added pairwise until each eight is one byte.
#include "layers/stream_kernels.h"

#if FILE_SCANNER_NEON

#include <arm_neon.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "layers/neon_bytes.h"

namespace file_scanner::stream::detail {

namespace {

// Bit 4j + d of the result: whether byte j of z_d is set (each byte 0 or
// 0xff), for the 16 bytes' four digits in order. Each byte's four go into
// one half of it, by weights, and neighbours are added pairwise once.
inline std::uint64_t digit_marks(uint8x16_t z0, uint8x16_t z1, uint8x16_t z2, uint8x16_t z3) {
  const uint8x16_t w0 = {1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16};
  const uint8x16_t nibbles =
      vorrq_u8(vorrq_u8(vandq_u8(z0, w0), vandq_u8(z1, vshlq_n_u8(w0, 1))),
               vorrq_u8(vandq_u8(z2, vshlq_n_u8(w0, 2)), vandq_u8(z3, vshlq_n_u8(w0, 3))));
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(nibbles, nibbles)), 0);
}

// The eight characters of `chars` that `control` names, at `w`, and `w`
// moved past the `marks` of them that count.
inline void pack8(uint8x16_t chars, const std::array<std::uint64_t, 256>& control, unsigned marks,
                  char*& w) {
  vst1_u8(reinterpret_cast<std::uint8_t*>(w), vqtbl1_u8(chars, vcreate_u8(control[marks])));
  w += neon::packing.count[marks];
}

// The characters of `chars` (16 digits' in order) whose bits of `begins`
// (bit i for digit i) are set, packed at `w`. Stores reach up to 8 bytes
// past the end.
inline void pack16(uint8x16_t chars, std::uint64_t begins, char*& w) {
  pack8(chars, neon::packing.low, static_cast<unsigned>(begins & 0xff), w);
  pack8(chars, neon::packing.high, static_cast<unsigned>((begins >> 8) & 0xff), w);
}

// The characters of the four digits of 16 bytes, c_d holding digit d of
// each byte, whose bits of `begins` (bit 4j + d for digit d of byte j) are
// set, packed at `w` in the digits' order.
inline void pack_digits(uint8x16_t c0, uint8x16_t c1, uint8x16_t c2, uint8x16_t c3,
                        std::uint64_t begins, char*& w) {
  // Two registers' bytes in turn: of their low halves, and of their high.
  const uint8x16_t t0 = vzip1q_u8(c0, c1), t1 = vzip2q_u8(c0, c1);
  const uint8x16_t t2 = vzip1q_u8(c2, c3), t3 = vzip2q_u8(c2, c3);
  // Pairs of the two: the digits of bytes 0-3, 4-7, then 8-11, 12-15.
  const auto low = [](uint8x16_t x, uint8x16_t y) {
    return vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(x), vreinterpretq_u16_u8(y)));
  };
  const auto high = [](uint8x16_t x, uint8x16_t y) {
    return vreinterpretq_u8_u16(vzip2q_u16(vreinterpretq_u16_u8(x), vreinterpretq_u16_u8(y)));
  };
  pack16(low(t0, t2), begins, w);
  pack16(high(t0, t2), begins >> 16, w);
  pack16(low(t1, t3), begins >> 32, w);
  pack16(high(t1, t3), begins >> 48, w);
}

// The tokens that begin in the 16 bytes at `p` (p[16] is read for the last
// digit pair), for bytes whose first digit the byte before takes as `taken`
// says; `taken` becomes the mark of the byte after them, and bit j of
// `marks` that of byte j. Only the first `valid` bytes begin tokens.
template <bool Whole>
inline void digit_block(uint8x16_t pair_table, uint8x16_t code_table, const unsigned char* p,
                        std::uint32_t& taken, std::uint32_t& marks, unsigned valid, char*& w) {
  const uint8x16_t low4 = vdupq_n_u8(0x0f);
  const uint8x16_t x = vld1q_u8(p);
  const uint8x16_t after = vld1q_u8(p + 1);
  // The four digit pairs of each byte: its digits 0-1, 1-2, 2-3, and its
  // last digit with the next byte's first.
  const uint8x16_t d01 = vshrq_n_u8(x, 4);
  const uint8x16_t d12 = vandq_u8(vshrq_n_u8(x, 2), low4);
  const uint8x16_t d23 = vandq_u8(x, low4);
  const uint8x16_t d3n =
      vorrq_u8(vandq_u8(vshlq_n_u8(x, 2), vdupq_n_u8(0x0c)), vshrq_n_u8(after, 6));
  const uint8x16_t p01 = vqtbl1q_u8(pair_table, d01);
  const uint8x16_t p12 = vqtbl1q_u8(pair_table, d12);
  const uint8x16_t p23 = vqtbl1q_u8(pair_table, d23);
  const uint8x16_t p3n = vqtbl1q_u8(pair_table, d3n);
  // Whether each byte's last token takes the next byte's first digit, with
  // its own first digit free (f0) or taken (f1); the marks are the carries
  // of f0 + f1, as in the AVX2 kernel. vbicq_u8(a, b) is a & ~b.
  const uint8x16_t f0 = vbicq_u8(p3n, vbicq_u8(p23, vbicq_u8(p12, p01)));
  const uint8x16_t f1 = vbicq_u8(p3n, vbicq_u8(p23, p12));
  const std::uint32_t both = neon::byte_marks(f0, f1);
  const std::uint32_t m0 = both & 0xffff, m1 = both >> 16;
  const std::uint32_t sum = m0 + m1 + taken;
  marks = (sum ^ m0 ^ m1) & 0xffff;
  taken = sum >> 16;
  // The marks as bytes, then which digits a token before takes.
  const uint8x16_t spread =
      vqtbl1q_u8(vreinterpretq_u8_u16(vdupq_n_u16(static_cast<std::uint16_t>(marks))),
                 uint8x16_t{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1});
  const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t z0 = vtstq_u8(spread, bit);
  const uint8x16_t z1 = vbicq_u8(p01, z0);
  const uint8x16_t z2 = vbicq_u8(p12, z1);
  const uint8x16_t z3 = vbicq_u8(p23, z2);
  const uint8x16_t c0 = vqtbl1q_u8(code_table, d01), c1 = vqtbl1q_u8(code_table, d12);
  const uint8x16_t c2 = vqtbl1q_u8(code_table, d23), c3 = vqtbl1q_u8(code_table, d3n);
  // The digits that no token before takes begin tokens; of the last bytes,
  // only the first `valid`.
  std::uint64_t begins = ~digit_marks(z0, z1, z2, z3);
  if constexpr (!Whole) {
    begins &= valid == 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (4 * valid)) - 1;
  }
  pack_digits(c0, c1, c2, c3, begins, w);
}

// The tokens that begin in the `size` bytes at `in` (at least one), where
// in[size] is the byte that follows; the first digit taken as `taken` says.
// `taken` becomes the mark of the last byte's first digit.
char* encode_tokens(const token_rules& k, std::uint32_t& taken, const unsigned char* in,
                    std::size_t size, char* w) {
  const uint8x16_t pair_table = vld1q_u8(k.pair.data()), code_table = vld1q_u8(k.code.data());
  std::uint32_t marks = 0;
  std::size_t i = 0;
  for (; i + 16 < size; i += 16) {
    digit_block<true>(pair_table, code_table, in + i, taken, marks, 16, w);
  }
  // The last 1 to 16 bytes and the one after them, from a copy with room to
  // read past them.
  alignas(16) unsigned char last[32] = {};
  const std::size_t rest = size - i;
  std::memcpy(last, in + i, rest + 1);
  digit_block<false>(pair_table, code_table, last, taken, marks, static_cast<unsigned>(rest), w);
  taken = (marks >> (rest - 1)) & 1;
  return w;
}

}  // namespace

// As encode_chunk_avx2: the chunk's ends by their steps, all but the last
// byte as tokens.
void encode_chunk_neon(const encode_table& table, const token_rules& rules, encode_stream& stream,
                       const unsigned char* in, std::size_t size, code_out& to) {
  std::uint32_t taken = start_chunk(table, rules, stream, in, to);
  to.at = encode_tokens(rules, taken, in, size - 1, to.at);
  end_chunk(table, rules, taken, stream, in, size, to);
}

}  // namespace file_scanner::stream::detail

#endif
