// The line of code at the decrypt prompt, which can be tens of megabytes.
//
// Invariants:
// - From a pipe or a file, the line is read straight into `line` in large
//   blocks; whatever came in after its line break is moved to the input
//   buffer, so the next read sees exactly what a line read would have left.
// - From a console or a terminal in its line mode, the mode is switched off
//   before the prompt is flushed and back on before this returns, on every
//   path (platform/console_paste.h); the line is edited and echoed by the
//   system's own rules, and what arrived with it waits in the input buffer
//   for the reads after this one.
// - A line already waiting whole in the input buffer is taken from there, as
//   read_line would.
#include <algorithm>
#include <cstring>

#include "dialogue/console.h"
#include "dialogue/console_input.h"
#include "platform/console_paste.h"
#include "platform/io.h"
#include "platform/memory.h"

namespace file_scanner {

using namespace console;

namespace {

// Bytes that standard input still holds when it is a regular file, else 0.
std::size_t input_left() {
  return platform::regular_bytes_left(platform::standard_input).value_or(0);
}

// The line of code from a pipe or a file, with room for all that a file on
// standard input still holds.
void read_long_line(std::string& line) {
  flush_out();
  line.clear();
  if (take_buffered(line) || in.at_end) return;
  constexpr std::size_t block = std::size_t{1} << 20;
  // No line of code the tool can take is longer than the counters reach.
  constexpr std::size_t longest = std::size_t{1} << 31;
  platform::reserve_text(line, line.size() + std::min(input_left(), longest) + 1);
  for (;;) {
    if (line.capacity() == line.size()) {
      platform::reserve_text(line, std::max(2 * line.capacity(), line.size() + block));
    }
    const std::size_t old = line.size();
    const std::size_t room = std::min(block, line.capacity() - old);
    line.resize(old + room);
    const std::size_t n = read_input(line.data() + old, room);
    line.resize(old + n);
    if (n == 0) {
      in.at_end = true;
      return;
    }
    if (const void* nl = std::memchr(line.data() + old, '\n', n)) {
      // What follows the line break is the next read's.
      const std::size_t at = static_cast<const char*>(nl) - line.data();
      const std::size_t rest = line.size() - at - 1;
      if (in.buffer.size() < rest) in.buffer.resize(rest);
      std::memcpy(in.buffer.data(), line.data() + at + 1, rest);
      in.pos = 0;
      in.end = rest;
      line.resize(at);
      return;
    }
  }
}

// The line of code from a console or a terminal, with its line mode off.
// What came in after the line waits in the input buffer for the reads after
// this one.
bool read_console_line(std::string& line) {
  // A part of the line that an earlier read took without its line break
  // begins it.
  std::string pasted(in.buffer.data() + in.pos, in.end - in.pos);
  std::string rest;
  const platform::paste got = platform::read_console_paste(pasted, rest, [] { flush_out(); });
  if (got.result == platform::paste_result::not_console) return false;
  if (got.result == platform::paste_result::failed) {
    throw console_error("Cannot read standard input: " +
                        std::string(platform::error_text(got.error)));
  }
  line = std::move(pasted);
  if (got.result == platform::paste_result::input_ended || got.rest_ends_input) in.at_end = true;
  if (in.buffer.size() < rest.size()) in.buffer.resize(rest.size());
  std::copy(rest.begin(), rest.end(), in.buffer.begin());
  in.pos = 0;
  in.end = rest.size();
  return true;
}

}  // namespace

void read_code_line(std::string& line) {
  const bool line_waiting =
      in.end > in.pos && std::memchr(in.buffer.data() + in.pos, '\n', in.end - in.pos);
  if (!in.at_end && !line_waiting && platform::is_terminal(platform::standard_input) &&
      read_console_line(line)) {
    return;
  }
  read_long_line(line);
}

}  // namespace file_scanner
