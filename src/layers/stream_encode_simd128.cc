// The encoder with WebAssembly's 128-bit SIMD: the tokens of 16 bytes at a
// time, worked out for every digit with byte swizzles over the token rules
// as the AVX2 kernel does for 32 (stream_encode_avx2.cc), and the
// characters of the digits that begin tokens packed eight at a time by a
// swizzle whose control comes from a table indexed by their eight marks.
//
// WebAssembly's swizzle gives zero for an index of 16 or more, where x86's
// byte shuffle looks at the low four bits; every index here is below 16 (the
// digit pairs are four bits, the marks' places and the packing controls
// 0-15), so each swizzle is swizzle_below16, one byte shuffle with relaxed
// SIMD. Its andnot(a, b) is a & ~b, the other way round from x86's.
#include "layers/stream_kernels.h"

#if FILE_SCANNER_SIMD128

#include "layers/stream_simd128_ops.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace file_scanner::stream::detail {

namespace {

inline v128_t load_table(const std::array<unsigned char, 16>& t) {
  return wasm_v128_load(t.data());
}

// By eight marks (bit i for byte i): the places of the marked bytes, first
// to last, then zeros; as the control of a swizzle that packs them to the
// front. The second set is for the high half of a register, 8 places on.
struct controls {
  std::array<std::array<unsigned char, 8>, 256> low{}, high{};
};
constexpr controls pack_controls = [] {
  controls t;
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((m >> i) & 1) {
        t.low[m][n] = static_cast<unsigned char>(i);
        t.high[m][n++] = static_cast<unsigned char>(8 + i);
      }
    }
  }
  return t;
}();

// The block's constants, kept as data that the loop reads once: a constant
// the engine sees in the code it makes again in every round, in three or
// four instructions. The bytes shift in 16-bit lanes, masked by them, as
// WebAssembly has no shift of bytes (an engine does the same with a mask it
// makes each time).
struct block_constants {
  std::array<unsigned char, 16> low4{}, low2{}, digit_high{}, spread{}, bit{};
};
const block_constants& constants() {
  static const block_constants c = [] {
    // Read at run time, so that the values stay data.
    volatile unsigned char zero = 0;
    const unsigned char z = zero;
    block_constants t;
    for (unsigned i = 0; i < 16; ++i) {
      t.low4[i] = static_cast<unsigned char>(0x0f | z);
      t.low2[i] = static_cast<unsigned char>(0x03 | z);
      t.digit_high[i] = static_cast<unsigned char>(0x0c | z);
      t.spread[i] = static_cast<unsigned char>(i / 8 | z);
      t.bit[i] = static_cast<unsigned char>(1u << i % 8 | z);
    }
    return t;
  }();
  return c;
}

// The characters of `chars` whose byte of `begins` is set, packed at `w`;
// gives the end. Stores reach up to 8 bytes past it.
inline char* pack16(v128_t chars, v128_t begins, char* w) {
  const auto marks = static_cast<unsigned>(wasm_i8x16_bitmask(begins));
  const unsigned low = marks & 0xff, high = marks >> 8;
  const v128_t control = wasm_v128_load64_lane(
      pack_controls.high[high].data(), wasm_v128_load64_zero(pack_controls.low[low].data()), 1);
  const v128_t packed = swizzle_below16(chars, control);
  wasm_v128_store64_lane(w, packed, 0);
  w += __builtin_popcount(low);
  wasm_v128_store64_lane(w, packed, 1);
  return w + __builtin_popcount(high);
}

// Four registers of bytes, a byte from each in turn: each byte's four
// digits in order, 64 characters in all.
inline void pack_digits(v128_t a0, v128_t a1, v128_t a2, v128_t a3, v128_t b0, v128_t b1, v128_t b2,
                        v128_t b3, char*& w) {
  // Two registers' bytes in turn: of their low halves, and of their high.
  const auto zip_low = [](v128_t x, v128_t y) {
    return wasm_i8x16_shuffle(x, y, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  };
  const auto zip_high = [](v128_t x, v128_t y) {
    return wasm_i8x16_shuffle(x, y, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  };
  const v128_t t0 = zip_low(a0, a1), t1 = zip_high(a0, a1);
  const v128_t t2 = zip_low(a2, a3), t3 = zip_high(a2, a3);
  const v128_t u0 = zip_low(b0, b1), u1 = zip_high(b0, b1);
  const v128_t u2 = zip_low(b2, b3), u3 = zip_high(b2, b3);
  // Pairs of the two halves: bytes 0-3, 4-7 of each, then 8-11, 12-15.
  const auto low = [](v128_t x, v128_t y) {
    return wasm_i8x16_shuffle(x, y, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23);
  };
  const auto high = [](v128_t x, v128_t y) {
    return wasm_i8x16_shuffle(x, y, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31);
  };
  w = pack16(low(t0, t2), low(u0, u2), w);
  w = pack16(high(t0, t2), high(u0, u2), w);
  w = pack16(low(t1, t3), low(u1, u3), w);
  w = pack16(high(t1, t3), high(u1, u3), w);
}

// The tokens that begin in the 16 bytes at `p` (p[16] is read for the last
// digit pair), for bytes whose first digit the byte before takes as `taken`
// says; `taken` becomes the mark of the byte after them, and bit j of
// `marks` that of byte j. Only the first `valid` bytes begin tokens.
struct block_registers {
  v128_t pair_table, code_table, low4, low2, digit_high, spread, bit;
};

template <bool Whole>
inline void digit_block(const block_registers& r, const unsigned char* p, std::uint32_t& taken,
                        std::uint32_t& marks, unsigned valid, char*& w) {
  const v128_t pair_table = r.pair_table, code_table = r.code_table, low4 = r.low4;
  const v128_t x = wasm_v128_load(p);
  const v128_t after = wasm_v128_load(p + 1);
  // The four digit pairs of each byte: its digits 0-1, 1-2, 2-3, and its
  // last digit with the next byte's first.
  const v128_t d01 = wasm_v128_and(wasm_u16x8_shr(x, 4), low4);
  const v128_t d12 = wasm_v128_and(wasm_u16x8_shr(x, 2), low4);
  const v128_t d23 = wasm_v128_and(x, low4);
  const v128_t d3n = wasm_v128_or(wasm_v128_and(wasm_i16x8_shl(x, 2), r.digit_high),
                                  wasm_v128_and(wasm_u16x8_shr(after, 6), r.low2));
  const v128_t p01 = swizzle_below16(pair_table, d01);
  const v128_t p12 = swizzle_below16(pair_table, d12);
  const v128_t p23 = swizzle_below16(pair_table, d23);
  const v128_t p3n = swizzle_below16(pair_table, d3n);
  // Whether each byte's last token takes the next byte's first digit, with
  // its own first digit free (f0) or taken (f1); the marks are the carries
  // of f0 + f1, as in the AVX2 kernel.
  const v128_t f0 = wasm_v128_andnot(p3n, wasm_v128_andnot(p23, wasm_v128_andnot(p12, p01)));
  const v128_t f1 = wasm_v128_andnot(p3n, wasm_v128_andnot(p23, p12));
  const auto m0 = static_cast<std::uint32_t>(wasm_i8x16_bitmask(f0));
  const auto m1 = static_cast<std::uint32_t>(wasm_i8x16_bitmask(f1));
  const std::uint32_t sum = m0 + m1 + taken;
  marks = (sum ^ m0 ^ m1) & 0xffff;
  taken = sum >> 16;
  // The marks as bytes, then which digits a token before takes.
  const v128_t spread =
      swizzle_below16(wasm_i16x8_splat(static_cast<std::int16_t>(marks)), r.spread);
  const v128_t bit = r.bit;
  const v128_t z0 = wasm_i8x16_eq(wasm_v128_and(spread, bit), bit);
  const v128_t z1 = wasm_v128_andnot(p01, z0);
  const v128_t z2 = wasm_v128_andnot(p12, z1);
  const v128_t z3 = wasm_v128_andnot(p23, z2);
  const v128_t c0 = swizzle_below16(code_table, d01), c1 = swizzle_below16(code_table, d12);
  const v128_t c2 = swizzle_below16(code_table, d23), c3 = swizzle_below16(code_table, d3n);
  if constexpr (Whole) {
    pack_digits(c0, c1, c2, c3, wasm_v128_not(z0), wasm_v128_not(z1), wasm_v128_not(z2),
                wasm_v128_not(z3), w);
  } else {
    // Bytes past `valid` begin no token.
    const v128_t keep =
        wasm_i8x16_gt(wasm_i8x16_splat(static_cast<std::int8_t>(valid)),
                      wasm_i8x16_const(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    pack_digits(c0, c1, c2, c3, wasm_v128_andnot(keep, z0), wasm_v128_andnot(keep, z1),
                wasm_v128_andnot(keep, z2), wasm_v128_andnot(keep, z3), w);
  }
}

// The tokens that begin in the `size` bytes at `in` (at least one), where
// in[size] is the byte that follows; the first digit taken as `taken` says.
// `taken` becomes the mark of the last byte's first digit.
char* encode_tokens(const token_rules& k, std::uint32_t& taken, const unsigned char* in,
                    std::size_t size, char* w) {
  const block_constants& c = constants();
  const block_registers r = {load_table(k.pair), load_table(k.code),       load_table(c.low4),
                             load_table(c.low2), load_table(c.digit_high), load_table(c.spread),
                             load_table(c.bit)};
  std::uint32_t marks = 0;
  std::size_t i = 0;
  // Four blocks to a turn of the loop, which quarters what the engine adds
  // to each (its check for interrupts, the count, and reloading what did
  // not stay in registers).
  for (; i + 64 < size; i += 64) {
    digit_block<true>(r, in + i, taken, marks, 16, w);
    digit_block<true>(r, in + i + 16, taken, marks, 16, w);
    digit_block<true>(r, in + i + 32, taken, marks, 16, w);
    digit_block<true>(r, in + i + 48, taken, marks, 16, w);
  }
  for (; i + 16 < size; i += 16) {
    digit_block<true>(r, in + i, taken, marks, 16, w);
  }
  // The last 1 to 16 bytes and the one after them, from a copy with room to
  // read past them.
  alignas(16) unsigned char last[32] = {};
  const std::size_t rest = size - i;
  std::memcpy(last, in + i, rest + 1);
  digit_block<false>(r, last, taken, marks, static_cast<unsigned>(rest), w);
  taken = (marks >> (rest - 1)) & 1;
  return w;
}

}  // namespace

// As encode_chunk_avx2: the chunk's ends by their steps, all but the last
// byte as tokens.
void encode_chunk_simd128(const encode_table& table, const token_rules& rules,
                          encode_stream& stream, const unsigned char* in, std::size_t size,
                          code_out& to) {
  std::uint32_t taken = start_chunk(table, rules, stream, in, to);
  to.at = encode_tokens(rules, taken, in, size - 1, to.at);
  end_chunk(table, rules, taken, stream, in, size, to);
}

}  // namespace file_scanner::stream::detail

#endif
