// The layer code as a byte-at-a-time stream, for filters that encode or
// decode inputs of any size in constant memory (layercode).
//
// Every table here is computed by the compiler from the rule constants of
// tables.h, by running the layers' step rules on each byte from each state
// the passes can be left in. Nothing is built at start-up, and a long input
// costs one table look-up per byte, or less with vector instructions, which
// read the same code as tokens of one or two layer-1 digits, each giving
// one character (rules checked by the compiler against the tables for every
// state and byte). The tests check every kernel against the
// codec core's own passes (bits.h, encode.h, decode.h), so layercode writes
// exactly what file_scanner shows for the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/kernel.h"

namespace file_scanner::stream {

// One encoder step: the code that one input byte adds, and the state after it.
struct encode_step {
  std::array<char, 6> text;
  std::uint8_t length;
  std::uint8_t next;  // index of the state the passes are left in
};
static_assert(sizeof(encode_step) == 8);

// At most this many states: the carries of the two merging passes, each
// none or one character of its layer's alphabet.
inline constexpr std::size_t max_states = 16;

// The encoder for one layer (1, 2 or 3). A state is the carries that the
// merging passes hold between two bytes; state 0 holds none.
struct encode_table {
  std::array<encode_step, max_states * 256> steps;  // state * 256 + byte
  // state * 256 + byte: the next state of the same step, times 256
  std::array<std::uint16_t, max_states * 256> next;
  // By state: what the carries give at the end of the input.
  std::array<std::array<char, 4>, max_states> finish_text;
  std::array<std::uint8_t, max_states> finish_length;
  unsigned states;
  int layer;
};
[[nodiscard]] const encode_table& encode_table_for(int layer);

// An encoding in progress: the state between two chunks (times 256, as in
// `next`), and room for the code that replaces a guess (see encode_bytes).
struct encode_stream {
  unsigned state = 0;
  std::vector<char> heads;
  std::vector<char> code;  // code waiting to be wrapped (encode_lines)
};

// What the carries of `stream` give at the end of the input.
[[nodiscard]] std::string_view finish_code(const encode_table& table, const encode_stream& stream);

// The code of a chunk, as pieces to be written one after the other.
inline constexpr std::size_t encode_lanes = 4;
struct code_pieces {
  std::array<std::string_view, 2 * encode_lanes> piece;
  std::size_t count = 0;
};

// Encodes `in` into `out`, which has room for max_code_per_byte * size + 64
// characters, and sets `code` to the pieces of `out` and of `stream` that hold
// the code in order. `plain` follows the states byte by byte; `lookup` and
// `ssse3` follow them in lanes side by side; `avx2` finds the tokens of 32
// bytes at a time with byte shuffles and packs their characters with pext;
// `avx512` finds them so too and packs 64 digits' characters by one byte
// compression; `simd128` (WebAssembly) finds them 16 bytes at a time and
// packs the characters of four bytes' digit pairs (one or two each) by one
// byte swizzle; `neon` (64-bit ARM) finds them so too and packs the
// characters of eight digits by one table lookup.
inline constexpr std::size_t max_code_per_byte = 6;
void encode_bytes(const encode_table& table, encode_stream& stream, const unsigned char* in,
                  std::size_t size, char* out, code_pieces& code, kernel k = default_kernel());

// Code in lines of `wrap` characters (more than 0), each followed by a line
// break; `column` is how many characters the current line holds.
struct code_lines {
  std::size_t wrap = 76;
  std::size_t column = 0;
};
// Room enough at `out` for encode_lines over `size` bytes.
[[nodiscard]] constexpr std::size_t line_room(std::size_t size, std::size_t wrap) {
  const std::size_t code = size * max_code_per_byte + 8;
  return code + code / wrap + 128;
}
// Encodes `in` as encode_bytes does, and writes the code at `out` in lines;
// returns its end. The `avx2` kernel copies each line soon after it makes it,
// for lines of 32 to 1024 characters; lines of 76, eight at a time. The
// `avx512` kernel puts the breaks of lines of 64 characters or more in place
// as it packs the characters, with no copy.
char* encode_lines(const encode_table& table, encode_stream& stream, code_lines& lines,
                   const unsigned char* in, std::size_t size, char* out,
                   kernel k = default_kernel());
// Writes what the carries give at the end of the input, in lines, and a last
// line break after a line that is not full (room for 16); returns the end.
char* finish_lines(const encode_table& table, encode_stream& stream, code_lines& lines, char* out);

// What one code character adds on decoding: up to eight bits, first bit
// highest, or nothing. Garbage marks a character that is not code.
struct decode_entry {
  std::uint8_t value;
  std::uint8_t meta;  // low four bits: the bit count; 0x80: garbage
};
inline constexpr std::uint8_t decode_garbage = 0x80;
// The same for each two characters, as one word: the value in the low 16
// bits, the bit count in the next 8 and the garbage mark in the top 8.
// Garbage is marked in both tables; with `ignore_garbage` the mark is not
// heeded, and since garbage adds no bits it is then dropped.
struct decode_table {
  bool ignore_garbage;
  std::array<decode_entry, 256> single;
  const std::array<std::uint32_t, 256 * 256>* pairs;  // first * 256 + second
};
// Line breaks decode to nothing; other characters that are not code are
// garbage, or with `ignore_garbage` nothing.
[[nodiscard]] const decode_table& decode_table_for(bool ignore_garbage);

// The bits decoded so far that do not yet fill a whole output group.
struct decode_carry {
  std::uint64_t bits = 0;
  unsigned count = 0;  // 0 to 31
};
struct decoded {
  char* end;     // the end of the bytes written
  bool garbage;  // `in` holds a character that is not code
};
// Writes the bytes that `in` completes to `out`, which has room for
// size + 8 bytes. At a character that is not code (never with
// `ignore_garbage`) it stops: `end` is then the end of every whole byte that
// the characters before it give, and nothing more is to be decoded. `plain`
// looks up one character at a time, `lookup` two; `avx2` classifies 32 at a
// time with vector instructions and packs their bits with pext; `simd128`
// classifies 16 and stages their digits one to a byte, then packs them
// four to a byte; `neon` classifies 16 and joins their bits by shifts of a
// count per lane.
decoded decode_chars(const decode_table& table, decode_carry& carry, const unsigned char* in,
                     std::size_t size, char* out, kernel k = default_kernel());
// Writes the last whole bytes (room for 4), and returns their end. The bits of
// an unfinished byte stay in `carry` (a count from 1 to 7), or with `complete`
// become one more byte, filled up with zero bits.
char* decode_finish(decode_carry& carry, bool complete, char* out);

}  // namespace file_scanner::stream
