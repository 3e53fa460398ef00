// The encoder with WebAssembly's 128-bit SIMD: the tokens of 16 bytes at a
// time, worked out for every digit with byte swizzles over the token rules
// as the AVX2 kernel does for 32 (stream_encode_avx2.cc). Their characters
// go out by the digit pairs of each byte, which give one character or two:
// each pair's first character chosen, the pairs put in byte order by
// shuffles, and those of four bytes packed by a swizzle whose control comes
// from a table indexed by their eight marks.
//
// WebAssembly's swizzle gives zero for an index of 16 or more, where x86's
// byte shuffle looks at the low four bits; every index here is below 16 (the
// digit pairs are four bits, the packing controls 0-15), so each swizzle is
// swizzle_below16, one byte shuffle with relaxed SIMD. Its andnot(a, b) is
// a & ~b, the other way round from x86's.
#include "layers/stream_kernels.h"

#if FILE_SCANNER_SIMD128

#include "layers/stream_simd128_ops.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace file_scanner::stream::detail {

namespace {

inline v128_t load_table(const std::array<unsigned char, 16>& t) {
  return wasm_v128_load(t.data());
}

// A token takes one digit or two, so of each two digits of a byte (its
// first and second, its third and fourth) at least one begins a token: each
// such pair gives one character or two. By eight marks (bit i for pair i,
// set where it gives one), the places of the characters of eight pairs,
// one byte or two each, packed to the front; as the control of a swizzle.
// The pairs come with the character that is first in their low byte.
struct pack_control {
  std::array<unsigned char, 16> places;
};
constexpr std::array<pack_control, 256> pack_controls = [] {
  std::array<pack_control, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      t[m].places[n++] = static_cast<unsigned char>(2 * i);
      if (((m >> i) & 1) == 0) t[m].places[n++] = static_cast<unsigned char>(2 * i + 1);
    }
  }
  return t;
}();

// How many characters the pairs give by their eight marks: 16 less as many
// as are set. With relaxed SIMD they are read from a table, and without it
// counted: each is the faster in its module (in Chromium, in turns).
#if FILE_SCANNER_RELAXED_SIMD
constexpr std::array<unsigned char, 256> pack_lengths = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned m = 0; m < 256; ++m) t[m] = static_cast<unsigned char>(16 - std::popcount(m));
  return t;
}();
inline unsigned pack_length(unsigned marks) {
  return pack_lengths[marks];
}
#else
inline unsigned pack_length(unsigned marks) {
  return 16 - static_cast<unsigned>(__builtin_popcount(marks));
}
#endif

// By eight marks, a byte for each: 0xff where its mark is set.
constexpr std::array<std::array<unsigned char, 8>, 256> byte_masks = [] {
  std::array<std::array<unsigned char, 8>, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    for (unsigned i = 0; i < 8; ++i) t[m][i] = ((m >> i) & 1) != 0 ? 0xff : 0;
  }
  return t;
}();

// The block's constants, kept as data that the loop reads once: a constant
// the engine sees in the code it makes again in every round, in three or
// four instructions. The bytes shift in 16-bit lanes, masked by them, as
// WebAssembly has no shift of bytes (an engine does the same with a mask it
// makes each time).
struct block_constants {
  std::array<unsigned char, 16> low4{}, low2{}, digit_high{};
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
    }
    return t;
  }();
  return c;
}

// The characters of eight digit pairs in `pairs` (two bytes each, the
// first in the low byte), packed at `w` by the pairs' eight marks (bit i set
// where pair i gives one character); gives the end. The store reaches up to
// 8 bytes past it.
inline char* pack_pairs(v128_t pairs, unsigned marks, char* w) {
  const v128_t control = wasm_v128_load(pack_controls[marks].places.data());
  wasm_v128_store(w, swizzle_below16(pairs, control));
  return w + pack_length(marks);
}

// The tokens that begin in the 16 bytes at `p` (p[16] is read for the last
// digit pair), for bytes whose first digit the byte before takes as `taken`
// says; `taken` becomes the mark of the byte after them, and bit j of
// `marks` that of byte j. Only the first `valid` bytes begin tokens.
struct block_registers {
  v128_t pair_table, code_table, low4, low2, digit_high;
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
  // The marks as bytes, then which digits a token before takes (z0 to z3).
  const v128_t z0 = wasm_v128_load64_lane(
      byte_masks[marks >> 8].data(), wasm_v128_load64_zero(byte_masks[marks & 0xff].data()), 1);
  const v128_t z1 = wasm_v128_andnot(p01, z0);
  const v128_t z2 = wasm_v128_andnot(p12, z1);
  const v128_t c0 = swizzle_below16(code_table, d01), c1 = swizzle_below16(code_table, d12);
  const v128_t c2 = swizzle_below16(code_table, d23), c3 = swizzle_below16(code_table, d3n);
  if constexpr (Whole) {
    // Each byte's two digit pairs, 0-1 and 2-3, give one character where
    // one of the two is taken (the first, or the second by a token at the
    // first: z0 | z1 is z0 | p01), else two; the first is the second
    // digit's where the first digit is taken.
    const v128_t one01 = wasm_v128_or(z0, p01), one23 = wasm_v128_or(z2, p23);
    const v128_t first01 = wasm_v128_bitselect(c1, c0, z0);
    const v128_t first23 = wasm_v128_bitselect(c3, c2, z2);
    // The pairs in byte order: two registers' bytes in turn, then the two
    // pairs of each byte in turn.
    const auto zip8_low = [](v128_t a, v128_t b) {
      return wasm_i8x16_shuffle(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    };
    const auto zip8_high = [](v128_t a, v128_t b) {
      return wasm_i8x16_shuffle(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    };
    const auto zip16_low = [](v128_t a, v128_t b) {
      return wasm_i16x8_shuffle(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    };
    const auto zip16_high = [](v128_t a, v128_t b) {
      return wasm_i16x8_shuffle(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    };
    const v128_t a0 = zip8_low(first01, c1), a1 = zip8_high(first01, c1);
    const v128_t b0 = zip8_low(first23, c3), b1 = zip8_high(first23, c3);
    // Bits 2j and 2j + 1: byte j's two pairs.
    const auto ones = static_cast<std::uint32_t>(wasm_i8x16_bitmask(zip8_low(one01, one23))) |
                      static_cast<std::uint32_t>(wasm_i8x16_bitmask(zip8_high(one01, one23))) << 16;
    w = pack_pairs(zip16_low(a0, b0), ones & 0xff, w);
    w = pack_pairs(zip16_high(a0, b0), (ones >> 8) & 0xff, w);
    w = pack_pairs(zip16_low(a1, b1), (ones >> 16) & 0xff, w);
    w = pack_pairs(zip16_high(a1, b1), ones >> 24, w);
  } else {
    // The first `valid` bytes, one digit at a time.
    const v128_t z3 = wasm_v128_andnot(p23, z2);
    alignas(16) unsigned char chars[4][16], taken_digits[4][16];
    wasm_v128_store(chars[0], c0);
    wasm_v128_store(chars[1], c1);
    wasm_v128_store(chars[2], c2);
    wasm_v128_store(chars[3], c3);
    wasm_v128_store(taken_digits[0], z0);
    wasm_v128_store(taken_digits[1], z1);
    wasm_v128_store(taken_digits[2], z2);
    wasm_v128_store(taken_digits[3], z3);
    for (unsigned j = 0; j < valid; ++j) {
      for (unsigned k = 0; k < 4; ++k) {
        if (taken_digits[k][j] == 0) *w++ = static_cast<char>(chars[k][j]);
      }
    }
  }
}

// The tokens that begin in the `size` bytes at `in` (at least one), where
// in[size] is the byte that follows; the first digit taken as `taken` says.
// `taken` becomes the mark of the last byte's first digit.
char* encode_tokens(const token_rules& k, std::uint32_t& taken, const unsigned char* in,
                    std::size_t size, char* w) {
  const block_constants& c = constants();
  const block_registers r = {load_table(k.pair), load_table(k.code), load_table(c.low4),
                             load_table(c.low2), load_table(c.digit_high)};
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
