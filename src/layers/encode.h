// The layer encoders as pure functions from text to text. Each pass can be fed
// in chunks: the carry holds what a chunk's end leaves undecided, so feeding a
// text in any split gives the same output as feeding it whole.
//
// Every pass runs on the kernel it is given (kernel.h): the plain steps, the
// lookups, or vector instructions. A kernel this processor cannot run runs as
// the fastest one it can, and one the pass or its table has no path for as
// the kernel it falls back to (kernel_table).
// All kernels give the same output for every input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/kernel.h"
#include "layers/encode_tables.h"
#include "layers/tables.h"

namespace file_scanner {

// The passes write their output straight into the room at the end of the
// output text, never zero-filled first, setting its length every this many
// input characters.
inline constexpr std::size_t encode_block_chars = std::size_t{1} << 13;

// The room a pass needs past the longest output it can make (the length of
// its input, half of it in layer 1). A text reserved for that much is never
// moved by the pass.
inline constexpr std::size_t encode_room_slack = 64;

// Layer 1: each bit pair at an even position becomes its digit. A pair that
// is not two bits (a lone last character included) emits nothing.
struct layer1_carry {
  int pending = -1;  // a first character still waiting for its partner
};
void layer1_chunk(layer1_carry& carry, std::string_view in, std::string& out,
                  kernel k = default_kernel());
void layer1_finish(layer1_carry& carry, std::string& out);
[[nodiscard]] std::string encode_layer1_text(std::string_view bits, kernel k = default_kernel());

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
                 std::string& out, kernel k = default_kernel());
void merge_finish(const merge_table& table, merge_carry& carry, std::string& out);
[[nodiscard]] std::string merge_text(const merge_table& table, std::string_view in,
                                     kernel k = default_kernel());

}  // namespace file_scanner
