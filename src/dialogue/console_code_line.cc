// The line of code at the decrypt prompt, which can be tens of megabytes.
//
// Invariants:
// - From a pipe or a file, the line is read straight into `line` in large
//   blocks; whatever came in after its line break is moved to the input
//   buffer, so the next read sees exactly what a line read would have left.
// - From a terminal in canonical mode, the mode is switched off before the
//   prompt is flushed and back on before this returns, on every path; the
//   line is edited and echoed by the terminal's own settings (terminal.h),
//   and so is everything that arrived with it, which waits in the input
//   buffer, edited, for the reads after this one.
// - A line already waiting whole in the input buffer is taken from there, as
//   read_line would.
#include <algorithm>
#include <cstring>

#include "dialogue/console.h"
#include "dialogue/console_input.h"
#include "platform/io.h"
#include "platform/memory.h"
#ifdef _WIN32
#include "platform/console_paste.h"
#else
#include "dialogue/terminal.h"
#endif

namespace file_scanner {

using namespace console;

namespace {

#ifndef _WIN32
// Bytes that came in with the end of the line belong to the lines after it.
// They are edited and echoed as the terminal would have done, and wait in the
// input buffer, edited, for the reads after this one. So do bytes that have
// just arrived, which would otherwise reach the restored terminal unechoed.
void keep_what_follows(const noncanonical_mode& mode, std::string_view rest) {
  std::string raw(rest);
  while (raw.size() < buffer_size && platform::input_pending(platform::standard_input)) {
    const std::size_t old = raw.size();
    raw.resize(buffer_size);
    const std::size_t n = read_input(raw.data() + old, buffer_size - old);
    raw.resize(old + n);
    if (n == 0) break;
  }
  std::string edited, line, echo;
  for (std::string_view todo = raw; !todo.empty();) {
    line_editor editor(mode.saved());
    line.clear();
    todo.remove_prefix(editor.feed(todo, line, echo));
    edited += line;
    if (editor.current() == line_editor::state::line_ended) edited += '\n';
    if (editor.current() == line_editor::state::input_ended) {
      in.at_end = true;
      break;
    }
  }
  mode.echo(echo);
  if (in.buffer.size() < edited.size()) in.buffer.resize(edited.size());
  std::copy(edited.begin(), edited.end(), in.buffer.begin());
  in.pos = 0;
  in.end = edited.size();
}

#endif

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

#ifndef _WIN32
// The line of code from a terminal, out of its canonical mode.
void read_terminal_line(const noncanonical_mode& mode, std::string& line) {
  flush_out();
  // A part of the line that an earlier read took without its line break has
  // been delivered by the terminal already.
  line.assign(in.buffer.data() + in.pos, in.end - in.pos);
  in.pos = in.end = 0;
  line_editor editor(mode.saved(), line.size());
  std::string echo;
  while (refill()) {
    const std::string_view block(in.buffer.data(), in.end);
    echo.clear();
    const std::size_t taken = editor.feed(block, line, echo);
    in.pos = in.end;
    switch (editor.current()) {
      case line_editor::state::typing:
        mode.echo(echo);
        break;
      case line_editor::state::input_ended:
        mode.echo(echo);
        in.at_end = true;
        return;
      case line_editor::state::line_ended:
        mode.echo(echo);
        keep_what_follows(mode, block.substr(taken));
        return;
    }
  }
}

#else

// The line of code from a console, with its line input off. What came in
// after the line waits in the input buffer for the reads after this one.
bool read_console_line(std::string& line) {
  flush_out();
  // A part of the line that an earlier read took without its line break
  // begins it.
  std::string pasted(in.buffer.data() + in.pos, in.end - in.pos);
  std::string rest;
  const platform::paste_result result = platform::read_console_paste(pasted, rest);
  if (result == platform::paste_result::not_console) return false;
  line = std::move(pasted);
  if (result == platform::paste_result::input_ended) in.at_end = true;
  if (in.buffer.size() < rest.size()) in.buffer.resize(rest.size());
  std::copy(rest.begin(), rest.end(), in.buffer.begin());
  in.pos = 0;
  in.end = rest.size();
  return true;
}
#endif

}  // namespace

void read_code_line(std::string& line) {
  const bool line_waiting =
      in.end > in.pos && std::memchr(in.buffer.data() + in.pos, '\n', in.end - in.pos);
  if (!in.at_end && !line_waiting && platform::is_terminal(platform::standard_input)) {
#ifdef _WIN32
    if (read_console_line(line)) return;
#else
    // Switched before the prompt shows, so that nothing typed after it meets
    // the canonical mode's limit.
    const noncanonical_mode mode(platform::standard_input);
    if (mode.active()) {
      read_terminal_line(mode, line);
      return;
    }
#endif
  }
  read_long_line(line);
}

}  // namespace file_scanner
