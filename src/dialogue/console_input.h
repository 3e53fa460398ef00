// The input buffer that every console reader takes from; for the readers
// only.
//
// Invariants:
// - buffer[pos, end) holds the bytes that have come from standard input and
//   that no read has taken yet; they come before anything the descriptor
//   still holds. pos <= end <= buffer.size().
// - Once at_end is set, standard input is never read again: every read
//   returns what the buffer holds, then nothing.
// - After the terminal path of the line of code, the buffer holds edited
//   bytes, as the terminal would have delivered them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace file_scanner::console {

inline constexpr std::size_t buffer_size = 1 << 16;

// Made before main with no allocation: the buffer gets its room at the
// first read, where a failure can be reported.
struct input_state {
  std::vector<char> buffer;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool at_end = false;
};

extern input_state in;

// One read of standard input into `data`; 0 at its end. A failure, a
// descriptor that is closed or not open for reading included, throws a
// console_error.
std::size_t read_input(char* data, std::size_t size);

// Refills the empty buffer; false once the input has ended.
bool refill();

// Takes what the buffer holds up to the next line break into `line`; true
// when the line break was among it (it is consumed, not stored).
bool take_buffered(std::string& line);

}  // namespace file_scanner::console
