// The code's rules written out plainly, with the table values as literals, so
// that the codes the tests expect do not come from the code under test.
//
//   layer 1: bit pair 00 -> 2, 01 -> 3, 10 -> 4, 11 -> 5
//   layer 2: "22" -> 6, "34" -> 7; 2, 3, 4, 5 pass singly
//   layer 3: "24" -> a, "35" -> b; 2 to 7 pass singly
//
// A merging layer cuts its text greedily from the left: a pair at the step's
// first character takes two characters, a single takes one, anything else is
// passed over with the character after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace file_scanner::testing {

struct merge_rule {
  std::string_view pairs[2];  // the two characters of each pair row
  char codes[2];              // and the code each stands for
  std::string_view singles;
};

inline constexpr merge_rule layer2_rule = {{"22", "34"}, {'6', '7'}, "2345"};
inline constexpr merge_rule layer3_rule = {{"24", "35"}, {'a', 'b'}, "234567"};

inline std::string rule_layer1(std::string_view bytes) {
  std::string digits;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    for (int shift = 6; shift >= 0; shift -= 2) digits += "2345"[(b >> shift) & 3];
  }
  return digits;
}

inline std::string rule_merge(const merge_rule& rule, std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view two = text.substr(at, 2);
    if (two == rule.pairs[0] || two == rule.pairs[1]) {
      out += rule.codes[two == rule.pairs[0] ? 0 : 1];
      at += 2;
    } else if (rule.singles.find(text[at]) != std::string_view::npos) {
      out += text[at];
      at += 1;
    } else {
      at += 2;
    }
  }
  return out;
}

inline std::string rule_layer2(std::string_view bytes) {
  return rule_merge(layer2_rule, rule_layer1(bytes));
}
inline std::string rule_layer3(std::string_view bytes) {
  return rule_merge(layer3_rule, rule_layer2(bytes));
}

// The bytes a code of any layer stands for: every character is replaced by
// what it stands for, foreign ones by nothing, and the bits are packed eight
// to a byte, the last byte completed with zero bits.
inline std::string rule_bytes(std::string_view code) {
  std::string digits;
  for (const char c : code) {
    switch (c) {
      case 'a':
        digits += "24";
        break;
      case 'b':
        digits += "35";
        break;
      case '6':
        digits += "22";
        break;
      case '7':
        digits += "34";
        break;
      case '2':
      case '3':
      case '4':
      case '5':
        digits += c;
        break;
      default:
        break;
    }
  }
  std::string bytes;
  unsigned value = 0;
  int count = 0;
  for (const char d : digits) {
    value = value << 2 | static_cast<unsigned>(d - '2');
    count += 2;
    if (count == 8) {
      bytes += static_cast<char>(value);
      value = 0;
      count = 0;
    }
  }
  if (count > 0) bytes += static_cast<char>(value << (8 - count));
  return bytes;
}

}  // namespace file_scanner::testing
