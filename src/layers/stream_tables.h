// The tables that the stream codec's vector kernels read beside the public
// ones of stream.h, all computed by the compiler in stream_tables.cc.
#pragma once

#include <array>

#include "layers/stream.h"

namespace file_scanner::stream::detail {

// The same code seen as tokens over the layer-1 digits. A token begins at a
// digit that no token before has taken, takes the next digit too when the
// two are a pair, and gives one character; whether a digit is taken depends
// on the digit before alone, so the characters of many bytes can be worked
// out side by side once it is known, for the first digit of each byte,
// whether a token of the byte before takes it. The rules are read off the
// passes, over two digits; they hold when, for every state and byte, the
// tokens of the byte are exactly the code of its step, less what the carries
// held before it, plus what they hold after it (checked by stream_tables.cc for
// every case, and the build stops where they do not). Digits are values 0 to
// 3, pairs first * 4 + second.
struct token_rules {
  bool usable = false;                   // the rules hold
  std::array<unsigned char, 16> pair{};  // 0xff: a token at the first takes the second
  std::array<unsigned char, 16> code{};  // the character of a token at the first
  // By state and the value of the next byte's first digit: 1 when a token
  // that the carries hold takes that digit.
  std::array<std::array<unsigned char, 4>, max_states> taken{};
  // By that mark for a byte's first digit, and the byte: the state after it.
  std::array<std::array<unsigned char, 256>, 2> state_after{};
};

// By layer, from 1.
extern const std::array<token_rules, 3> token_tables;

inline const token_rules& token_rules_for(const encode_table& table) {
  return token_tables[static_cast<std::size_t>(table.layer - 1)];
}

// Sixteen characters of code classified with byte shuffles, which look up
// the low four bits of each byte. The code characters' low four bits
// collide, so each byte first gets an offset chosen by its high four bits
// (`delta`) that gives every code character a slot of its own; a byte is code
// when the character in its slot (`expected`) is the byte itself. A slot holds
// the character's bits left-aligned in four (`value`), and which of the four
// are its own (`mask`). The build stops where the code characters allow no
// such slots.
struct classifier {
  bool usable = false;  // every code character has a slot
  std::array<unsigned char, 16> delta{}, expected{}, value{}, mask{};
};

extern const classifier code_classes;

}  // namespace file_scanner::stream::detail
