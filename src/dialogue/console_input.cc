/*
 * Fills the one shared input buffer and cuts lines from it. A refill overwrites from the start, so
 * readers drain the buffer first, then alternate refill and take_buffered until a line break turns
 * up.
 */
#include "dialogue/console_input.h"

#include <cstring>

#include "dialogue/console.h"
#include "platform/io.h"

namespace file_scanner {

namespace console {

input_state in;

std::size_t read_input(char* data, std::size_t size) {
  const platform::read_result r = platform::read_some(platform::standard_input, data, size);
  if (r.error == 0) return r.size;
  throw console_error("Cannot read standard input: " + std::string(platform::error_text(r.error)));
}

bool refill() {
  if (in.at_end) return false;
  if (in.buffer.size() < buffer_size) in.buffer.resize(buffer_size);
  // If this throws, pos and end stay equal, so the buffer still counts as empty.
  const std::size_t n = read_input(in.buffer.data(), in.buffer.size());
  in.pos = 0;
  in.end = n;
  in.at_end = n == 0;
  return n > 0;
}

bool take_buffered(std::string& line) {
  const std::size_t available = in.end - in.pos;
  // Before the first read the buffer has no room at all.
  if (available == 0) return false;
  const char* start = in.buffer.data() + in.pos;
  if (const void* nl = std::memchr(start, '\n', available)) {
    const std::size_t n = static_cast<const char*>(nl) - start;
    line.append(start, n);
    // With "ab\ncd" waiting, n is 2 and pos moves by 3, onto the 'c'.
    in.pos += n + 1;
    return true;
  }
  // Appending lets a line build up over several refills; the caller clears it beforehand.
  line.append(start, available);
  in.pos = in.end;
  return false;
}

}  // namespace console

void reset_console() {
  discard_out();
  // Equal positions alone empty the buffer; its room is kept.
  console::in.pos = 0;
  console::in.end = 0;
  console::in.at_end = false;
}

}  // namespace file_scanner
