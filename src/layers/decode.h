// The layer decoder as pure functions. Every level replaces each character by
// a fixed string of at most two characters, so a code can be decoded in
// chunks of any size with no carry at all.
//
// The three levels compose into one table: each byte of a code stands for a
// fixed bit string. With the tables of tables.h:
//
//   code character   level 2   level 1   level 0 (bit text)
//   2 3 4 5          itself    itself    00 01 10 11
//   6                6         22        0000
//   7                7         34        0110
//   a                24        24        0010
//   b                35        35        0111
//   any other byte   dropped
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/kernel.h"
#include "layers/tables.h"

namespace file_scanner {

// What one level appends for each byte: up to two characters, or nothing.
struct level_entry {
  std::uint8_t length;
  std::array<char, 2> text;
};
using level_table = std::array<level_entry, 256>;

namespace level_tables {

constexpr level_table identity(std::string_view keep) {
  level_table t{};
  for (char c : keep) t[static_cast<unsigned char>(c)] = {1, {c, 0}};
  return t;
}

constexpr level_table undo_merge(const merge_rows& rows, std::string_view keep) {
  level_table t = identity(keep);
  for (const pair_row& row : rows.pairs) {
    t[static_cast<unsigned char>(row.code)] = {2, {row.first, row.second}};
  }
  return t;
}

constexpr level_table undo_layer1() {
  level_table t{};
  for (unsigned pair = 0; pair < 4; ++pair) {
    t[static_cast<unsigned char>(layer1_digits[pair])] = {
        2, {static_cast<char>('0' + (pair >> 1)), static_cast<char>('0' + (pair & 1))}};
  }
  return t;
}

}  // namespace level_tables

// Level 2 undoes layer 3, level 1 undoes layer 2, level 0 undoes layer 1.
inline constexpr level_table decode_level2_table = level_tables::undo_merge(layer3_rows, "234567");
inline constexpr level_table decode_level1_table = level_tables::undo_merge(layer2_rows, "2345");
inline constexpr level_table decode_level0_table = level_tables::undo_layer1();

// Appends the level's substitution of `in` to `out`.
void decode_level(const level_table& table, std::string_view in, std::string& out);

// The largest number of bit characters one code character stands for: the
// bound on a decoded text's length, per character of its code. Each
// character is followed through the three levels and the longest result
// taken (4 with the tables above, where the levels alone would allow 8).
inline constexpr std::size_t max_bits_per_code_char = [] {
  std::size_t most = 0;
  for (unsigned c = 0; c < 256; ++c) {
    std::size_t bits = 0;
    const level_entry& e2 = decode_level2_table[c];
    for (unsigned i = 0; i < e2.length; ++i) {
      const level_entry& e1 = decode_level1_table[static_cast<unsigned char>(e2.text[i])];
      for (unsigned j = 0; j < e1.length; ++j) {
        bits += decode_level0_table[static_cast<unsigned char>(e1.text[j])].length;
      }
    }
    most = bits > most ? bits : most;
  }
  return most;
}();

// The three levels at once. Appends the bit text of `code` to `bits`, at most
// max_bits_per_code_char characters per code character, written in place.
// Each kernel gives the same result; one this processor lacks runs as the
// fastest it has, and one with no loop here as the kernel it falls back to.
void decode_code_chunk(std::string_view code, std::string& bits, kernel k = default_kernel());
[[nodiscard]] std::string decode_code(std::string_view code, kernel k = default_kernel());

}  // namespace file_scanner
