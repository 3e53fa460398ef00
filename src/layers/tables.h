// The code's substitution tables. Encoders and decoder both read these, so a
// code written by one build of the tool is read back by any other.
#pragma once

#include <array>
#include <string_view>

namespace file_scanner {

// One pair row of a merging layer: the two characters it takes and the code
// character it emits for them.
struct pair_row {
  char first;
  char second;
  char code;
};

// A merging layer (2 or 3): two pair rows, tested in order, then the single
// rows, each of which passes its character on unchanged.
struct merge_rows {
  std::array<pair_row, 2> pairs;
  std::string_view singles;
};

// Layer 1: the digit for each bit pair, indexed by the pair's value
// ("00" = 0, "01" = 1, "10" = 2, "11" = 3).
inline constexpr std::array<char, 4> layer1_digits = {'2', '3', '4', '5'};

// Chosen by tools/table_study: of the 96 x 540 admissible row sets, the
// shortest code over English prose and other plain text (the licence texts
// of a Debian system, /etc/services and a few commented configuration
// files): 2.74 characters of layer-3 code per input byte, against 3.83 for
// the longest set. Changing them makes every code stored so far decode to
// something else; tests/golden pins them.
inline constexpr merge_rows layer2_rows = {{{{'2', '2', '6'}, {'3', '4', '7'}}}, "2345"};
inline constexpr merge_rows layer3_rows = {{{{'2', '4', 'a'}, {'3', '5', 'b'}}}, "234567"};

}  // namespace file_scanner
