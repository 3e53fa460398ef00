// The layer code as a byte-at-a-time stream, for filters that encode or
// decode inputs of any size in constant memory (layercode).
//
// Nothing here defines the code: every table is computed at start-up by
// running the codec core's own passes (bits.h, encode.h, decode.h) on each
// byte from each state the passes can be left in. A long input then costs one
// table look-up per byte, and layercode writes exactly what file_scanner shows
// for the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace file_scanner::stream {

// One encoder step: the code that one input byte adds, and the state after it.
struct encode_step {
  std::array<char, 6> text;
  std::uint8_t length;
  std::uint8_t next;  // index of the state the passes are left in
};
static_assert(sizeof(encode_step) == 8);

// The encoder for one layer (1, 2 or 3). A state is the carries that the
// merging passes hold between two bytes; state 0 holds none.
struct encode_table {
  std::vector<encode_step> steps;  // state * 256 + byte
  // state * 256 + byte: the next state of the same step, times 256
  std::vector<std::uint16_t> next;
  std::vector<std::string> finish;  // by state: what the carries give at the end
};
[[nodiscard]] encode_table make_encode_table(int layer);

// An encoding in progress: the state between two chunks (times 256, as in
// `next`), and room for the code that replaces a guess (see encode_bytes).
struct encode_stream {
  unsigned state = 0;
  std::vector<char> heads;
};

// The code of a chunk, as pieces to be written one after the other.
inline constexpr std::size_t encode_lanes = 4;
struct code_pieces {
  std::array<std::string_view, 2 * encode_lanes> piece;
  std::size_t count = 0;
};

// Encodes `in` into `out`, which has room for max_code_per_byte * size + 64
// characters, and sets `code` to the pieces of `out` and of `stream` that hold
// the code in order.
inline constexpr std::size_t max_code_per_byte = 6;
void encode_bytes(const encode_table& table, encode_stream& stream, const unsigned char* in,
                  std::size_t size, char* out, code_pieces& code);

// What one code character adds on decoding: up to eight bits, first bit
// highest, or nothing. Garbage marks a character that is not code.
struct decode_entry {
  std::uint8_t value;
  std::uint8_t meta;  // low four bits: the bit count; 0x80: garbage
};
inline constexpr std::uint8_t decode_garbage = 0x80;
// The same for each two characters, as one word: the value in the low 16
// bits, the bit count in the next 8 and the garbage mark in the top 8.
struct decode_table {
  std::array<decode_entry, 256> single;
  std::vector<std::uint32_t> pairs;  // first * 256 + second
};
// Line breaks decode to nothing; other characters that are not code are
// garbage, or with `ignore_garbage` nothing.
[[nodiscard]] decode_table make_decode_table(bool ignore_garbage);

// The bits decoded so far that do not yet fill a whole output group.
struct decode_carry {
  std::uint64_t bits = 0;
  unsigned count = 0;  // 0 to 31
};
// Writes the bytes that `in` completes to `out`, which has room for
// size + 8 bytes, and returns the end of what it wrote; nullptr when `in`
// holds garbage.
char* decode_chars(const decode_table& table, decode_carry& carry, const unsigned char* in,
                   std::size_t size, char* out);
// Writes the last whole bytes (room for 4), and returns the end; nullptr when
// bits of an unfinished byte remain and `complete` is false. With `complete`
// they become one more byte, filled up with zero bits.
char* decode_finish(decode_carry& carry, bool complete, char* out);

}  // namespace file_scanner::stream
