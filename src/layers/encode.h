// The layer encoders as pure functions from text to text. Each pass can be fed
// in chunks: the carry holds what a chunk's end leaves undecided, so feeding a
// text in any split gives the same output as feeding it whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layers/tables.h"

namespace file_scanner {

// Layer 1: each bit pair at an even position becomes its digit. A pair that
// is not two bits (a lone last character included) emits nothing.
struct layer1_carry {
  int pending = -1;  // a first character still waiting for its partner
};
void layer1_chunk(layer1_carry& carry, std::string_view in, std::string& out);
void layer1_finish(layer1_carry& carry, std::string& out);
[[nodiscard]] std::string encode_layer1_text(std::string_view bits);

// What the steps over four characters of a layer's alphabet emit, when the
// first of them is free ([0]) or taken already by the step before ([1]): up
// to four characters, and whether the last step took the character after
// them too (bit 0 for the free start, bit 1 for the taken one).
struct alignas(16) merge_quad {
  std::array<std::array<char, 4>, 2> text;
  std::array<std::uint8_t, 2> length;
  std::uint8_t takes_next;
};

// A merging layer's rows, laid out as lookups by the step's first character,
// and as lookups on four characters at a time where all four are single rows.
struct merge_table {
  std::array<std::uint16_t, 256> pair_second;  // look-ahead that completes a pair; 0x100 for none
  std::array<char, 256> pair_code;
  std::array<bool, 256> single;
  // 0 when the singles are too many for the lookups below, else the bits of
  // the number that each single row has.
  unsigned symbol_bits;
  // By two characters as they lie in memory: their two numbers, 0x80 when
  // one is no single row, and 0x40 when they form a pair row.
  std::vector<std::uint8_t> duo;
  // By the numbers of four characters and whether the fourth and the
  // character after it form a pair row.
  std::vector<merge_quad> quad;
  // Sixteen characters at a time with vector instructions, where the
  // processor has them: when the singles are the `single_count` bytes from
  // `single_low` on and at most two characters begin a pair row.
  bool wide = false;
  unsigned char single_low = 0, single_count = 0;
  std::array<unsigned char, 2> wide_first{}, wide_second{}, wide_code{};
};

[[nodiscard]] merge_table make_merge_table(const merge_rows& rows);
extern const merge_table layer2_table;
extern const merge_table layer3_table;

// The greedy left-to-right merge: at each step a pair row that matches the
// first character and its look-ahead emits its code and takes both; else a
// single row emits the first character and takes it; else nothing is emitted
// and two characters are passed over. The look-ahead past the end is the zero
// character, which completes no pair.
struct merge_carry {
  int pending = -1;  // last character of a chunk, waiting for its look-ahead
};
void merge_chunk(const merge_table& table, merge_carry& carry, std::string_view in,
                 std::string& out);
void merge_finish(const merge_table& table, merge_carry& carry, std::string& out);
[[nodiscard]] std::string merge_text(const merge_table& table, std::string_view in);

}  // namespace file_scanner
