// The decoder's own tables, made at compile time from the level tables and
// shared by its kernels (decode.cc, decode_vector.cc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "layers/decode.h"

namespace file_scanner::decode_detail {

constexpr std::size_t max_bits = max_bits_per_code_char;

// Each byte's bits after all three levels, padded with "0" so that one copy
// of fixed size writes it.
struct fused_entry {
  std::array<char, max_bits> text;
  std::uint8_t length;
};
using fused_table = std::array<fused_entry, 256>;

constexpr fused_table make_fused() {
  fused_table t{};
  for (unsigned c = 0; c < 256; ++c) {
    fused_entry& e = t[c];
    for (char& ch : e.text) ch = '0';
    const level_entry& e2 = decode_level2_table[c];
    for (unsigned i = 0; i < e2.length; ++i) {
      const level_entry& e1 = decode_level1_table[static_cast<unsigned char>(e2.text[i])];
      for (unsigned j = 0; j < e1.length; ++j) {
        const level_entry& e0 = decode_level0_table[static_cast<unsigned char>(e1.text[j])];
        for (unsigned k = 0; k < e0.length; ++k) e.text[e.length++] = e0.text[k];
      }
    }
  }
  return t;
}
inline constexpr fused_table fused = make_fused();

// The code characters: the bytes that stand for any bits, in byte order.
struct code_set {
  std::array<unsigned char, 256> chars{};
  std::size_t count = 0;
};
constexpr code_set make_code_set() {
  code_set s;
  for (unsigned c = 0; c < 256; ++c) {
    if (fused[c].length != 0) s.chars[s.count++] = static_cast<unsigned char>(c);
  }
  return s;
}
inline constexpr code_set code_chars = make_code_set();

// The lookup kernel numbers the code characters in three bits, so that two of
// them index one table of 64 pairs.
static_assert(code_chars.count <= 8, "the pair lookup numbers code characters in three bits");

// Each byte's number, or 0x80 for a byte that stands for no bits.
constexpr std::array<std::uint8_t, 256> make_numbers() {
  std::array<std::uint8_t, 256> n{};
  for (auto& v : n) v = 0x80;
  for (std::size_t i = 0; i < code_chars.count; ++i) {
    n[code_chars.chars[i]] = static_cast<std::uint8_t>(i);
  }
  return n;
}
inline constexpr std::array<std::uint8_t, 256> numbers = make_numbers();

// Two code characters' bits, by their numbers (first in the low three bits).
struct pair_entry {
  std::array<char, 2 * max_bits> text;
  std::uint8_t length;
};
constexpr std::array<pair_entry, 64> make_pairs() {
  std::array<pair_entry, 64> t{};
  for (unsigned i = 0; i < 64; ++i) {
    pair_entry& e = t[i];
    for (char& ch : e.text) ch = '0';
    if ((i & 7u) >= code_chars.count || (i >> 3) >= code_chars.count) continue;
    for (const fused_entry* f :
         {&fused[code_chars.chars[i & 7u]], &fused[code_chars.chars[i >> 3]]}) {
      for (unsigned k = 0; k < f->length; ++k) e.text[e.length++] = f->text[k];
    }
  }
  return t;
}
inline constexpr std::array<pair_entry, 64> pairs = make_pairs();

// The vector kernels classify sixteen bytes at a time by shuffles on their
// low four bits, one shuffle for each value of the high four bits that a
// code character has, and put each character's bits in four bits of a word.
// For each byte: its bits as a number, first bit lowest, and a mask of as
// many low bits as it has. With the tables of tables.h the code characters
// lie in two rows, high halves 3 ("2" to "7") and 6 ("a", "b"):
//
//   byte        bits     mask << 4 | bits (first bit lowest)
//   "3" 0x33    01       0011 0010 = 0x32
//   "7" 0x37    0110     1111 0110 = 0xF6
//   "a" 0x61    0010     1111 0100 = 0xF4
//   "x" 0x78    (none)   0000 0000 (its high half has no row)
static_assert(max_bits <= 4, "the vector kernels give each code character four bits");

struct nibble_class {
  unsigned char high;                   // the high four bits of these characters
  std::array<unsigned char, 16> entry;  // by the low four bits: mask << 4 | bits
};
struct nibble_classes {
  std::array<nibble_class, 2> group{};
  std::size_t count = 0;
};

// Never defined, and not constexpr: a call to it that the compiler meets
// while it evaluates the tables stops the build there, with this name in the
// error; with or without exceptions.
void code_characters_spread_over_too_many_high_halves();

constexpr nibble_classes make_classes() {
  nibble_classes g;
  for (std::size_t i = 0; i < code_chars.count; ++i) {
    const unsigned char c = code_chars.chars[i];
    std::size_t at = 0;
    while (at < g.count && g.group[at].high != c >> 4) ++at;
    if (at == g.count) {
      if (g.count == g.group.size()) code_characters_spread_over_too_many_high_halves();
      g.group[g.count++].high = static_cast<unsigned char>(c >> 4);
    }
    const fused_entry& f = fused[c];
    unsigned bits = 0;
    for (unsigned k = 0; k < f.length; ++k) bits |= unsigned(f.text[k] == '1') << k;
    g.group[at].entry[c & 15u] = static_cast<unsigned char>(((1u << f.length) - 1) << 4 | bits);
  }
  return g;
}
// A compile-time error, not a fallback, if the tables ever put the code
// characters in more than two rows of sixteen.
inline constexpr nibble_classes classes = make_classes();
static_assert(classes.count >= 1);

}  // namespace file_scanner::decode_detail
