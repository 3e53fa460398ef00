// A merging layer's rows laid out for the encoder's paths: lookups by the
// step's first character for the plain steps, four-character lookups for the
// lookup path, and the few bytes the vector paths compare against. Built by a
// constexpr function, so the shipped layers' tables are constants of the
// program and cost nothing at start-up; tools and tests build others at run
// time with the same function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "layers/tables.h"

namespace file_scanner {

// What the steps over four single-row characters emit when the first of
// them is free ([0]) or taken already by the step before ([1]): up to four
// characters, and whether the last step took the character after them too
// (bit 0 for the free start, bit 1 for the taken one).
//
// Worked example, layer 2 (pairs "22" -> 6, "34" -> 7), characters 2 2 2 3
// with the look-ahead 4 (so the fourth and its look-ahead form a pair):
//
//   start   steps                       text  length  takes the look-ahead
//   free    22->6, 2 single, 34->7      "627"   3     yes (bit 0 set)
//   taken   (2 taken) 22->6, 34->7      "67"    2     yes (bit 1 set)
struct alignas(16) merge_quad {
  std::array<std::array<char, 4>, 2> text{};
  std::array<std::uint8_t, 2> length{};
  std::uint8_t takes_next = 0;
};

// The most single rows the four-character lookups cover; a layer with more
// has none and its lookup path is the plain steps.
inline constexpr unsigned quad_singles_max = 6;
inline constexpr std::size_t quad_count =
    2 * quad_singles_max * quad_singles_max * quad_singles_max * quad_singles_max;

struct merge_table {
  static constexpr std::uint16_t no_pair = 0x100;
  // By the step's first character: the look-ahead that completes a pair row
  // (no_pair for none), that row's code, and whether it is a single row.
  std::array<std::uint16_t, 256> pair_second{};
  std::array<char, 256> pair_code{};
  std::array<bool, 256> single{};

  // Four-character lookups. quad[place[0][c0] + place[1][c1] + place[2][c2] +
  // place[3][c3] + pair_at_end] describes the steps over c0..c3, where
  // place[k][c] is twice the number of single row c times n^k (n singles),
  // and pair_at_end is 1 when c3 and its look-ahead form a pair row. A
  // character that is no single row has a place that puts the sum past the
  // end of quad.
  //
  //   layer 2, singles "2345" numbered 0 to 3 (n = 4), characters 2 2 2 3
  //   with the look-ahead 4:
  //
  //   k                0    1    2    3
  //   character        2    2    2    3
  //   place[k][c]      0    0    0    2 * 1 * 4^3 = 128
  //   index            0 + 0 + 0 + 128 + 1 (pair_at_end: "34" is a row) = 129
  //
  // and quad[129] is the example under merge_quad. Any other byte in place
  // k adds 2 * quad_count, past the end.
  bool quads = false;
  std::array<std::array<std::uint16_t, 256>, 4> place{};
  std::array<merge_quad, quad_count> quad{};

  // Vector paths: usable when the singles are the `single_count` bytes from
  // `single_low` on, at most 16. By a single's offset from single_low: the
  // look-ahead that completes its pair row (a byte outside the singles for
  // none) and the row's code.
  bool wide = false;
  unsigned char single_low = 0, single_count = 0;
  std::array<unsigned char, 16> wide_second{}, wide_code{};
};

namespace merge_table_detail {

// The steps over chars[first..3] as the plain rule takes them; gives where
// they end (4, or 5 when the last took the look-ahead).
constexpr unsigned quad_steps(const merge_table& t, const unsigned char (&chars)[4],
                              bool pair_at_end, unsigned first, merge_quad& q) {
  unsigned i = first;
  std::uint8_t length = 0;
  while (i < 4) {
    const unsigned char c0 = chars[i];
    const bool pair = i == 3 ? pair_at_end : t.pair_second[c0] == chars[i + 1];
    if (pair) {
      q.text[first][length++] = t.pair_code[c0];
      i += 2;
    } else if (t.single[c0]) {
      q.text[first][length++] = static_cast<char>(c0);
      i += 1;
    } else {
      i += 2;
    }
  }
  q.length[first] = length;
  return i;
}

constexpr void make_quads(merge_table& t, const merge_rows& rows) {
  const std::size_t n = rows.singles.size();
  if (n == 0 || n > quad_singles_max) return;
  // Past every sum of valid places, also when added four times.
  constexpr std::uint16_t outside = 2 * quad_count;
  for (auto& row : t.place) row.fill(outside);
  std::size_t weight = 2;
  for (unsigned k = 0; k < 4; ++k, weight *= n) {
    for (std::size_t s = 0; s < n; ++s) {
      t.place[k][static_cast<unsigned char>(rows.singles[s])] =
          static_cast<std::uint16_t>(s * weight);
    }
  }
  for (std::size_t s0 = 0; s0 < n; ++s0) {
    for (std::size_t s1 = 0; s1 < n; ++s1) {
      for (std::size_t s2 = 0; s2 < n; ++s2) {
        for (std::size_t s3 = 0; s3 < n; ++s3) {
          const unsigned char chars[4] = {static_cast<unsigned char>(rows.singles[s0]),
                                          static_cast<unsigned char>(rows.singles[s1]),
                                          static_cast<unsigned char>(rows.singles[s2]),
                                          static_cast<unsigned char>(rows.singles[s3])};
          const std::size_t at = 2 * (s0 + n * (s1 + n * (s2 + n * s3)));
          for (unsigned pair_at_end = 0; pair_at_end < 2; ++pair_at_end) {
            merge_quad& q = t.quad[at + pair_at_end];
            for (unsigned first = 0; first < 2; ++first) {
              if (quad_steps(t, chars, pair_at_end != 0, first, q) > 4) {
                q.takes_next = static_cast<std::uint8_t>(q.takes_next | (1u << first));
              }
            }
          }
        }
      }
    }
  }
  t.quads = true;
}

constexpr void make_wide(merge_table& t, const merge_rows& rows) {
  if (rows.singles.empty()) return;
  unsigned lowest = 255, highest = 0;
  for (char c : rows.singles) {
    const auto u = static_cast<unsigned char>(c);
    lowest = u < lowest ? u : lowest;
    highest = u > highest ? u : highest;
  }
  // The singles must be every byte from the lowest to the highest.
  if (highest - lowest >= t.wide_second.size()) return;
  for (unsigned c = lowest; c <= highest; ++c) {
    if (!t.single[c]) return;
  }
  const unsigned char none = lowest == 0 ? 0xFF : 0x00;
  for (unsigned v = 0; v < t.wide_second.size(); ++v) {
    const unsigned c = lowest + v;
    const bool pair = c <= highest && t.pair_second[c] != merge_table::no_pair;
    t.wide_second[v] = pair ? static_cast<unsigned char>(t.pair_second[c]) : none;
    t.wide_code[v] = pair ? static_cast<unsigned char>(t.pair_code[c]) : 0;
  }
  t.single_low = static_cast<unsigned char>(lowest);
  t.single_count = static_cast<unsigned char>(highest - lowest + 1);
  t.wide = true;
}

}  // namespace merge_table_detail

[[nodiscard]] constexpr merge_table make_merge_table(const merge_rows& rows) {
  merge_table t{};
  t.pair_second.fill(merge_table::no_pair);
  // Rows are tested in order, so an earlier row wins a shared first character.
  for (auto it = rows.pairs.rbegin(); it != rows.pairs.rend(); ++it) {
    const auto first = static_cast<unsigned char>(it->first);
    t.pair_second[first] = static_cast<unsigned char>(it->second);
    t.pair_code[first] = it->code;
  }
  for (char c : rows.singles) t.single[static_cast<unsigned char>(c)] = true;
  merge_table_detail::make_quads(t, rows);
  merge_table_detail::make_wide(t, rows);
  return t;
}

}  // namespace file_scanner
