// The decoder with WebAssembly's 128-bit SIMD: 16 characters of code
// classified at a time by byte swizzles over code_classes, as the AVX2
// kernel does for 32 (stream_decode_avx2.cc). Every character stands for
// none, one or two digits of 2 bits, so in place of a bit gather, which
// WebAssembly lacks, the digits are laid out one to a byte: each
// character's two digits side by side, and the ones it lacks squeezed out
// by a swizzle whose indices come from a table of the characters' marks.
// A round of 16 characters leaves up to 32 digit bytes in a small staging
// buffer and moves its end by their count, with no chain of shifts from
// one round to the next; then a second pass packs the staged digits, four
// to a byte, 64 at a time, by multiplications that set each digit at its
// place in a 32-bit lane.
//
//   "6" "3"   digits 0 0 (two), 1 (one)   ->   0 0 1 ...   ->   bits 00 00 01 ..
#include "layers/stream_kernels.h"

#if FILE_SCANNER_SIMD128

#include "layers/stream_simd128_ops.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace file_scanner::stream::detail {

namespace {

// The slot's digits and marks, one byte for each slot of the classifier:
// bits 0-1 the first digit, 2-3 the second, bit 6 set when the character
// has none, bit 7 when it has two (the top bit, which a bitmask reads). So
// a character has a digit where its byte is below has_none as a signed
// byte, which one comparison tells.
constexpr unsigned char has_none = 0x40, has_two = 0x80;

struct digit_tables {
  std::array<unsigned char, 16> info{}, low2{};
  // The code character of each slot, and for a slot that has none one of
  // another slot's: so every byte of it is a code character, which matches
  // only a byte of its own slot.
  std::array<unsigned char, 16> expected{};
  // The packing's factor in each 32-bit lane: digit bytes d0 d1 d2 d3
  // times it put d0 d1 d2 d3 in the lane's top byte, first highest, and
  // what the other products add stays below it.
  std::array<std::uint32_t, 4> place{};
  // By the marks of 8 characters that each have one or two digits (bit i
  // set: character i has two): where each of their digit bytes comes from
  // in the 16 bytes of their digits side by side.
  std::array<std::array<unsigned char, 16>, 256> two{};
  // By the marks of 8 digit places (bit i set: place i holds a digit):
  // where each kept digit comes from, for the low half of a vector and for
  // its high half.
  std::array<std::array<unsigned char, 8>, 256> keep_low{}, keep_high{};
};

const digit_tables& tables() {
  static const digit_tables t = [] {
    digit_tables d;
    const classifier& k = code_classes;
    d.expected = k.expected;
    const unsigned char some_code = *std::find_if(k.expected.begin(), k.expected.end(),
                                                  [](unsigned char c) { return c != 0x80; });
    std::replace(d.expected.begin(), d.expected.end(), static_cast<unsigned char>(0x80), some_code);
    for (std::size_t i = 0; i < 16; ++i) {
      const int n = std::popcount(static_cast<unsigned>(k.mask[i]));
      const unsigned value = k.value[i];  // from the nibble's top bit down
      unsigned info = (value >> 2 & 3u) | (value & 3u) << 2;
      if (n < 2) info |= has_none;
      if (n == 4) info |= has_two;
      d.info[i] = static_cast<unsigned char>(info);
      d.low2[i] = 3;
    }
    d.place.fill(1u << 30 | 1u << 20 | 1u << 10 | 1u);
    for (unsigned m = 0; m < 256; ++m) {
      d.two[m].fill(0x80);
      d.keep_low[m].fill(0x80);
      d.keep_high[m].fill(0x80);
      unsigned at = 0, kept = 0;
      for (unsigned i = 0; i < 8; ++i) {
        d.two[m][at++] = static_cast<unsigned char>(2 * i);
        if (m >> i & 1u) d.two[m][at++] = static_cast<unsigned char>(2 * i + 1);
        if (m >> i & 1u) {
          d.keep_low[m][kept] = static_cast<unsigned char>(i);
          d.keep_high[m][kept++] = static_cast<unsigned char>(i + 8);
        }
      }
    }
    return d;
  }();
  return t;
}

// The characters of a pass between two packings of the staged digits: at
// most two digits each, and what a packing leaves (below 64) before them.
constexpr std::size_t pass_chars = 4096;
constexpr std::size_t stage_room = 64 + 2 * pass_chars + 64;

// Packs the staged digits 64 at a time, four to a byte, first digit
// highest; moves what is left (below 64) to the start; returns the end of
// the bytes written.
inline char* pack_digits(unsigned char* stage, unsigned char*& end, v128_t place, char* out) {
  const auto staged = static_cast<std::size_t>(end - stage);
  const std::size_t whole = staged / 64 * 64;
  const auto group = [&](const unsigned char* at) {
    return wasm_u32x4_shr(wasm_i32x4_mul(wasm_v128_load(at), place), 24);
  };
  for (std::size_t i = 0; i < whole; i += 64) {
    const v128_t low = wasm_u16x8_narrow_i32x4(group(stage + i), group(stage + i + 16));
    const v128_t high = wasm_u16x8_narrow_i32x4(group(stage + i + 32), group(stage + i + 48));
    wasm_v128_store(out, wasm_u8x16_narrow_i16x8(low, high));
    out += 16;
  }
  if (whole != 0) {
    // 16 bytes at a time: what a round stored past the end, if anything, goes
    // along and is written over.
    for (std::size_t k = 0; k < staged - whole; k += 16) {
      wasm_v128_store(stage + k, wasm_v128_load(stage + whole + k));
    }
  }
  end = stage + (staged - whole);
  return out;
}

// The loop for strict decoding or not, each with no test of it in its
// rounds.
template <bool Strict>
decoded decode_rounds(const decode_table& table, decode_carry& carry, const unsigned char* in,
                      std::size_t size, char* out) {
  out = flush_bytes(carry, out);
  // Digits are whole pairs of bits, so fewer than 8 left are 0 to 3 digits.
  if (carry.count % 2 != 0) return decode_lookup(table, carry, in, size, out);
  const classifier& k = code_classes;
  const digit_tables& t = tables();
  const v128_t delta = wasm_v128_load(k.delta.data()), expected = wasm_v128_load(t.expected.data());
  const v128_t info_of = wasm_v128_load(t.info.data()), low2 = wasm_v128_load(t.low2.data());
  const v128_t place = wasm_v128_load(t.place.data());
  // A slot with its top bit set is no code character's, nor the zero
  // byte's: its index swizzles to zero or (relaxed) to a byte of `expected`,
  // and neither matches it.
  const v128_t low4 = wasm_u8x16_splat(0x0f), slot_bits = wasm_u8x16_splat(0x8f);
  const v128_t none = wasm_u8x16_splat(has_none);
  alignas(16) unsigned char stage[stage_room];
  unsigned char* end = stage;
  for (unsigned n = carry.count; n != 0; n -= 2)
    *end++ = static_cast<unsigned char>(carry.bits >> (n - 2) & 3u);
  // The 16 characters at `at` classified: each one's digits and marks, and
  // whether it is code.
  struct classified {
    v128_t info, code, front, back, whole;
  };
  const auto classify = [&](const unsigned char* at) {
    const v128_t c = wasm_v128_load(at);
    const v128_t slot = wasm_v128_and(
        wasm_i8x16_add(c, swizzle_below16(delta, wasm_v128_and(wasm_u16x8_shr(c, 4), low4))),
        slot_bits);
    classified r;
    r.code = wasm_i8x16_eq(swizzle_if_below16(expected, slot), c);
    // A slot of 16 or more is no code character's, and its lane of `code`
    // is clear: its lane of info is read only where `code` is set.
    r.info = swizzle_if_below16(info_of, slot);
    // Each character's two digits side by side, a vector for each eight.
    const v128_t first = wasm_v128_and(r.info, low2);
    const v128_t second = wasm_v128_and(wasm_u16x8_shr(r.info, 2), low2);
    r.front =
        wasm_i8x16_shuffle(first, second, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    r.back = wasm_i8x16_shuffle(first, second, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30,
                                15, 31);
    // The marks of the code characters that have a digit (what is not code
    // has none): all set when the round takes the short way (a bitmask is
    // one instruction, where a test of all lanes is several).
    r.whole = wasm_v128_and(wasm_i8x16_lt(r.info, none), r.code);
    return r;
  };
  // Each character has one digit or two: the marks of the second ones.
  // The lanes past their count (index 0x80) land past `end`, where the next
  // store or nothing reads them.
  const auto stage_digits = [&](const classified& r) {
    const auto marks = static_cast<unsigned>(wasm_i8x16_bitmask(r.info));
    const unsigned m0 = marks & 0xffu, m1 = marks >> 8;
    wasm_v128_store(end, swizzle_if_below16(r.front, wasm_v128_load(t.two[m0].data())));
    end += 8 + std::popcount(m0);
    wasm_v128_store(end, swizzle_if_below16(r.back, wasm_v128_load(t.two[m1].data())));
    end += 8 + std::popcount(m1);
  };
  // Any round; false, staging nothing, when strict and one of them is not
  // code.
  const auto stage_round = [&](const classified& r) {
    if (wasm_i8x16_bitmask(r.whole) == 0xffff) {
      stage_digits(r);
      return true;
    }
    if (Strict && wasm_i8x16_bitmask(r.code) != 0xffff) return false;
    // Some character has none (a line break, or what is not code): the
    // marks of every digit place.
    const v128_t firsts = r.whole;
    const v128_t seconds = Strict ? r.info : wasm_v128_and(r.info, r.code);
    const auto keep = [&](v128_t digits, unsigned marks) {
      const unsigned low = marks & 0xffu, high = marks >> 8;
      const v128_t from = wasm_v128_load64_lane(t.keep_high[high].data(),
                                                wasm_v128_load64_zero(t.keep_low[low].data()), 1);
      // As above, the lanes past the kept ones land past `end`.
      const v128_t kept = swizzle_if_below16(digits, from);
      wasm_v128_store64_lane(end, kept, 0);
      end += std::popcount(low);
      wasm_v128_store64_lane(end, kept, 1);
      end += std::popcount(high);
    };
    keep(r.front, static_cast<unsigned>(wasm_i8x16_bitmask(wasm_i8x16_shuffle(
                      firsts, seconds, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23))));
    keep(r.back,
         static_cast<unsigned>(wasm_i8x16_bitmask(wasm_i8x16_shuffle(
             firsts, seconds, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31))));
    return true;
  };
  // Two rounds to a turn of the loop, which halves what the engine adds to
  // each (its check for interrupts, the count, and reloading what did not
  // stay in registers), and one test for both in the common case; the
  // staged digits are packed after each pass.
  std::size_t i = 0;
  bool stopped = false;
  while (!stopped && i + 32 <= size) {
    const std::size_t pass_end = i + std::min(pass_chars, (size - i) / 32 * 32);
    for (; i < pass_end; i += 32) {
      const classified a = classify(in + i), b = classify(in + i + 16);
      if (wasm_i8x16_bitmask(wasm_v128_and(a.whole, b.whole)) == 0xffff) {
        stage_digits(a);
        stage_digits(b);
        continue;
      }
      if (!stage_round(a)) {
        stopped = true;
        break;
      }
      if (!stage_round(b)) {
        i += 16;
        stopped = true;
        break;
      }
    }
    out = pack_digits(stage, end, place, out);
  }
  if (!stopped && i + 16 <= size && stage_round(classify(in + i))) {
    i += 16;
    out = pack_digits(stage, end, place, out);
  }
  // The last whole bytes of the staged digits, and the rest (0 to 3
  // digits) to the carry.
  const unsigned char* d = stage;
  for (; end - d >= 4; d += 4) {
    *out++ = static_cast<char>(d[0] << 6 | d[1] << 4 | d[2] << 2 | d[3]);
  }
  carry.bits = 0;
  carry.count = 0;
  for (; d != end; ++d) {
    carry.bits = carry.bits << 2 | *d;
    carry.count += 2;
  }
  // The rest, and a round with garbage from its first character on.
  return decode_lookup(table, carry, in + i, size - i, out);
}

}  // namespace

decoded decode_simd128(const decode_table& table, decode_carry& carry, const unsigned char* in,
                       std::size_t size, char* out) {
  return table.ignore_garbage ? decode_rounds<false>(table, carry, in, size, out)
                              : decode_rounds<true>(table, carry, in, size, out);
}

}  // namespace file_scanner::stream::detail

#endif
