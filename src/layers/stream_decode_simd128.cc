// The decoder with WebAssembly's 128-bit SIMD: 16 characters of code
// classified at a time by byte swizzles over code_classes, as the AVX2
// kernel does for 32 (stream_decode_avx2.cc), and their bits joined without
// a bit gather, which WebAssembly lacks: each character's bits as a number
// with its weight 2^n (n its bit count), then neighbours joined in lanes
// twice as wide, first * weight of second + second, and their weights
// multiplied, three times over, which leaves two groups of at most 32 bits
// whose weights give their lengths; the two are joined by a shift into
// one of at most 64, written as two words with the bits held before them.
// The multiplications are all of 16 or 32 bits, which every processor's
// SIMD has (a 64-bit one would be emulated); the joins into 32-bit lanes
// are dot products of 16-bit lanes, one micro-operation on x86 where a
// 32-bit multiplication is two on Intel's processors.
//
//   "6" "3"   bits 0000 (4), 01 (2)   ->   0000 * 4 + 01 = 000001 (weight 64)
#include "layers/stream_kernels.h"

#if FILE_SCANNER_SIMD128

#include <wasm_simd128.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace file_scanner::stream::detail {

namespace {

// By the classifier's slot: the character's bits, right-aligned, and their
// weight, 2 to the power of their count; then the loop's other constants.
// All are read from memory once, before the loop: a constant the engine
// sees in the code it makes again in every round, in three or four
// instructions.
struct weighted_slots {
  std::array<unsigned char, 16> bits{}, weight{};
  std::array<unsigned char, 16> low4{}, slot_bits{}, one{}, low8{}, one_high{}, reverse{};
};

const weighted_slots& slots() {
  static const weighted_slots s = [] {
    weighted_slots w;
    const classifier& k = code_classes;
    for (std::size_t i = 0; i < 16; ++i) {
      const int n = std::popcount(static_cast<unsigned>(k.mask[i]));
      w.bits[i] = static_cast<unsigned char>(k.value[i] >> (4 - n));
      w.weight[i] = static_cast<unsigned char>(1u << n);
      // The high four bits of a byte shifted in 16-bit lanes, as
      // WebAssembly has no shift of bytes; a slot with its top bit set
      // stands for no character.
      w.low4[i] = 0x0f;
      w.slot_bits[i] = 0x8f;
      w.one[i] = 1;
      w.low8[i] = i % 2 == 0 ? 0xff : 0;
      w.one_high[i] = i % 4 == 2 ? 1 : 0;  // 1 in each 32-bit lane's high half
      // Each word's bytes in reverse.
      w.reverse[i] = static_cast<unsigned char>(i / 8 * 8 + 7 - i % 8);
    }
    return w;
  }();
  return s;
}

// Appends the `n` bits of `value` (at most 64) to the `count` bits (below
// 8) that `held` holds from its top bit down, the rest of it clear; the
// whole bytes go to `out`, first bit highest, and a store reaches 16 bytes
// from it.
inline char* put_bits(std::uint64_t& held, unsigned& count, std::uint64_t value, unsigned n,
                      v128_t reverse, char* out) {
  // The bits from the top of a word (none when n is 0, and then value is 0).
  const std::uint64_t bits = value << ((64 - n) & 63);
  // The held bits and the new ones in two words, as they are written.
  const std::uint64_t first = held | (bits >> count);
  const std::uint64_t second = (bits << (63 - count)) << 1;
  // First bit highest: each word's bytes stored in reverse, by a swizzle
  // (WebAssembly has no byte swap).
  wasm_v128_store(out, wasm_i8x16_swizzle(wasm_i64x2_make(static_cast<std::int64_t>(first),
                                                          static_cast<std::int64_t>(second)),
                                          reverse));
  const unsigned total = count + n;  // below 72
  const unsigned whole = total >> 3;
  held = whole == 8 ? second : first << (8 * whole & 63);
  count = total & 7;
  return out + whole;
}

}  // namespace

decoded decode_simd128(const decode_table& table, decode_carry& carry, const unsigned char* in,
                       std::size_t size, char* out) {
  const classifier& k = code_classes;
  const weighted_slots& w = slots();
  const v128_t delta = wasm_v128_load(k.delta.data()), expected = wasm_v128_load(k.expected.data());
  const v128_t bits = wasm_v128_load(w.bits.data()), weight = wasm_v128_load(w.weight.data());
  // A slot with its top bit set stands for no character; an index of 16 or
  // more swizzles to zero, which matches no byte that has such a slot.
  const v128_t low4 = wasm_v128_load(w.low4.data());
  const v128_t slot_bits = wasm_v128_load(w.slot_bits.data());
  const v128_t one = wasm_v128_load(w.one.data());
  const v128_t low8 = wasm_v128_load(w.low8.data()), one_high = wasm_v128_load(w.one_high.data());
  const v128_t reverse = wasm_v128_load(w.reverse.data());
  const bool strict = !table.ignore_garbage;
  out = flush_bytes(carry, out);
  // The bits the carry holds, from the top of a word: fewer than 8 once
  // its whole bytes are out.
  unsigned count = carry.count;
  std::uint64_t held = (carry.bits << (63 - count)) << 1;
  // One round: the 16 characters at `at`; false, writing nothing, when
  // strict and one of them is not code.
  const auto round = [&](const unsigned char* at) {
    const v128_t c = wasm_v128_load(at);
    const v128_t slot = wasm_v128_and(
        wasm_i8x16_add(c, wasm_i8x16_swizzle(delta, wasm_v128_and(wasm_u16x8_shr(c, 4), low4))),
        slot_bits);
    const v128_t code = wasm_i8x16_eq(wasm_i8x16_swizzle(expected, slot), c);
    if (strict && !wasm_i8x16_all_true(code)) return false;
    // What is not code adds no bits: value 0, weight 1.
    const v128_t v = wasm_v128_and(wasm_i8x16_swizzle(bits, slot), code);
    const v128_t p = wasm_v128_bitselect(wasm_i8x16_swizzle(weight, slot), one, code);
    // Pairs of characters in 16-bit lanes, then fours, then eights; the
    // first of each pair is in the low half of its lane.
    const v128_t v1 = wasm_i16x8_add(wasm_i16x8_mul(wasm_v128_and(v, low8), wasm_u16x8_shr(p, 8)),
                                     wasm_u16x8_shr(v, 8));
    const v128_t p1 = wasm_i16x8_mul(wasm_v128_and(p, low8), wasm_u16x8_shr(p, 8));
    // Fours by dot products of 16-bit lanes: first * weight of second +
    // second * 1, and the weights' product by a second lane of zero. Every
    // factor is at most 256, well inside a signed 16-bit lane.
    const v128_t p1_second = wasm_u32x4_shr(p1, 16);
    const v128_t v2 = wasm_i32x4_dot_i16x8(v1, wasm_v128_or(p1_second, one_high));
    const v128_t p2 = wasm_i32x4_dot_i16x8(p1, p1_second);
    // The last join fits 32-bit lanes too: the bits of eight characters
    // are at most 32, and a weight of 2^32 wraps to 0, whose trailing zeros
    // are 32 all the same.
    const v128_t v2a = wasm_i32x4_shuffle(v2, v2, 0, 2, 0, 2),
                 v2b = wasm_i32x4_shuffle(v2, v2, 1, 3, 1, 3);
    const v128_t p2a = wasm_i32x4_shuffle(p2, p2, 0, 2, 0, 2),
                 p2b = wasm_i32x4_shuffle(p2, p2, 1, 3, 1, 3);
    const v128_t v3 = wasm_i32x4_add(wasm_i32x4_mul(v2a, p2b), v2b);
    const v128_t p3 = wasm_i32x4_mul(p2a, p2b);
    const auto n0 = static_cast<unsigned>(
        std::countr_zero(static_cast<std::uint32_t>(wasm_i32x4_extract_lane(p3, 0))));
    const auto n1 = static_cast<unsigned>(
        std::countr_zero(static_cast<std::uint32_t>(wasm_i32x4_extract_lane(p3, 1))));
    // The two groups as one, of at most 64 bits.
    const std::uint64_t joined =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(wasm_i32x4_extract_lane(v3, 0)))
            << n1 |
        static_cast<std::uint32_t>(wasm_i32x4_extract_lane(v3, 1));
    out = put_bits(held, count, joined, n0 + n1, reverse, out);
    return true;
  };
  // Two rounds to a turn of the loop, which halves what the engine adds to
  // each (its check for interrupts, the count, and reloading what did not
  // stay in registers).
  std::size_t i = 0;
  bool stopped = false;
  for (; i + 32 <= size; i += 32) {
    if (!round(in + i)) {
      stopped = true;
      break;
    }
    if (!round(in + i + 16)) {
      i += 16;
      stopped = true;
      break;
    }
  }
  if (!stopped && i + 16 <= size && round(in + i)) i += 16;
  carry.bits = (held >> 1) >> (63 - count);
  carry.count = count;
  // The rest, and a round with garbage from its first character on.
  return decode_lookup(table, carry, in + i, size - i, out);
}

}  // namespace file_scanner::stream::detail

#endif
