// The layer decoder as pure functions. Every level replaces each character by
// a fixed string of at most two characters, so a code can be decoded in
// chunks of any size with no carry at all.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace file_scanner {

// What one level appends for each byte: up to two characters, or nothing.
struct level_entry {
  std::uint8_t length;
  std::array<char, 2> text;
};
using level_table = std::array<level_entry, 256>;

// Level 2 undoes layer 3, level 1 undoes layer 2, level 0 undoes layer 1.
extern const level_table decode_level2_table;
extern const level_table decode_level1_table;
extern const level_table decode_level0_table;

// Appends the level's substitution of `in` to `out`.
void decode_level(const level_table& table, std::string_view in, std::string& out);

// The three levels at once: each byte of a code stands for a fixed bit
// string of 0 to 8 characters, the same that the levels give one after the
// other. Appends the bit text of `code` to `bits`.
void decode_code_chunk(std::string_view code, std::string& bits);
[[nodiscard]] std::string decode_code(std::string_view code);

// The largest number of bit characters one code character stands for.
inline constexpr std::size_t max_bits_per_code_char = 8;

}  // namespace file_scanner
