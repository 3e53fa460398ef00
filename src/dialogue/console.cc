#include "dialogue/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dialogue/terminal.h"
#include "dialogue/workspace.h"

namespace file_scanner {

namespace {

constexpr std::size_t buffer_size = 1 << 16;

std::string out_buffer;

struct input_state {
  std::vector<char> buffer = std::vector<char>(buffer_size);
  std::size_t pos = 0;
  std::size_t end = 0;
  bool at_end = false;
} in;

std::string reason(int error) {
  return std::strerror(error);
}

// A descriptor left non-blocking by whoever started the program is waited
// for, as a blocking one would be. True once `fd` is ready.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

void write_all(int fd, const char* p, std::size_t n) {
  if (const int error = write_fd(fd, std::string_view(p, n))) {
    throw console_error("Cannot write standard output: " + reason(error));
  }
}

// One read of standard input; 0 at its end.
std::size_t read_some(char* data, std::size_t size) {
  for (;;) {
    const ssize_t r = ::read(STDIN_FILENO, data, size);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (would_block(errno) && wait_ready(STDIN_FILENO, POLLIN)) continue;
    // A descriptor that is closed or not open for reading has no input.
    if (errno == EBADF) return 0;
    throw console_error("Cannot read standard input: " + reason(errno));
  }
}

// Refills the input buffer; false once the input has ended.
bool refill() {
  if (in.at_end) return false;
  const std::size_t n = read_some(in.buffer.data(), in.buffer.size());
  in.pos = 0;
  in.end = n;
  in.at_end = n == 0;
  return n > 0;
}

// Bytes that came in with the end of the line belong to the lines after it.
// They are edited and echoed as the terminal would have done, and wait in the
// input buffer, edited, for the reads after this one. So do bytes that have
// just arrived, which would otherwise reach the restored terminal unechoed.
void keep_what_follows(const noncanonical_mode& mode, std::string_view rest) {
  std::string raw(rest);
  pollfd pending{STDIN_FILENO, POLLIN, 0};
  while (raw.size() < buffer_size && ::poll(&pending, 1, 0) == 1 && (pending.revents & POLLIN)) {
    const std::size_t old = raw.size();
    raw.resize(buffer_size);
    const std::size_t n = read_some(raw.data() + old, buffer_size - old);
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
  std::copy(edited.begin(), edited.end(), in.buffer.begin());
  in.pos = 0;
  in.end = edited.size();
}

// Takes what the input buffer holds up to the next line break into `line`;
// true when the line break was among it.
bool take_buffered(std::string& line) {
  const char* start = in.buffer.data() + in.pos;
  const std::size_t available = in.end - in.pos;
  if (const void* nl = std::memchr(start, '\n', available)) {
    const std::size_t n = static_cast<const char*>(nl) - start;
    line.append(start, n);
    in.pos += n + 1;
    return true;
  }
  line.append(start, available);
  in.pos = in.end;
  return false;
}

// Bytes that standard input still holds when it is a regular file, else 0.
std::size_t input_left() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  return at >= 0 && st.st_size > at ? static_cast<std::size_t>(st.st_size - at) : 0;
}

// The line of code from a pipe or a file. A code can be tens of megabytes: it
// is read straight into the line, in large blocks, with room for all that a
// file on standard input still holds.
void read_long_line(std::string& line) {
  flush_out();
  line.clear();
  if (take_buffered(line) || in.at_end) return;
  constexpr std::size_t block = std::size_t{1} << 20;
  // No line of code the tool can take is longer than the counters reach.
  constexpr std::size_t longest = std::size_t{1} << 31;
  reserve_text(line, line.size() + std::min(input_left(), longest) + 1);
  for (;;) {
    if (line.capacity() == line.size()) {
      reserve_text(line, std::max(2 * line.capacity(), line.size() + block));
    }
    const std::size_t old = line.size();
    const std::size_t room = std::min(block, line.capacity() - old);
    line.resize(old + room);
    const std::size_t n = read_some(line.data() + old, room);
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

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

int write_fd(int fd, std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno) && wait_ready(fd, POLLOUT)) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

void write_out(std::string_view text) {
  if (out_buffer.size() + text.size() <= buffer_size) {
    out_buffer.append(text);
    return;
  }
  flush_out();
  if (text.size() < buffer_size) {
    out_buffer.append(text);
  } else {
    write_all(STDOUT_FILENO, text.data(), text.size());
  }
}

void flush_out() {
  if (out_buffer.empty()) return;
  // Emptied first, so that a failed flush is reported once, not again at exit.
  std::string pending;
  pending.swap(out_buffer);
  write_all(STDOUT_FILENO, pending.data(), pending.size());
}

void write_err(std::string_view line) noexcept {
  try {
    flush_out();
  } catch (const console_error&) {
    // Standard output is lost already; the line below is what still counts.
  }
  // Two pieces in one call and no allocation, so the line gets out even when
  // memory has run out.
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
  int count = 2;
  iovec* part = parts;
  while (count > 0) {
    const ssize_t w = ::writev(STDERR_FILENO, part, count);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && would_block(errno) && wait_ready(STDERR_FILENO, POLLOUT)) continue;
    if (w <= 0) return;  // nowhere left to say it
    std::size_t done = static_cast<std::size_t>(w);
    while (count > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
}

void read_line(std::string& line) {
  flush_out();
  line.clear();
  if (in.pos == in.end && !refill()) return;
  while (!take_buffered(line)) {
    if (!refill()) return;
  }
}

void read_code_line(std::string& line) {
  const bool line_waiting = std::memchr(in.buffer.data() + in.pos, '\n', in.end - in.pos);
  if (!in.at_end && !line_waiting && ::isatty(STDIN_FILENO)) {
    // Switched before the prompt shows, so that nothing typed after it meets
    // the canonical mode's limit.
    const noncanonical_mode mode(STDIN_FILENO);
    if (mode.active()) {
      read_terminal_line(mode, line);
      return;
    }
  }
  read_long_line(line);
}

void read_word(std::string& word) {
  flush_out();
  word.clear();
  for (;;) {
    if (in.pos == in.end && !refill()) return;
    if (!is_space(in.buffer[in.pos])) break;
    ++in.pos;
  }
  for (;;) {
    if (in.pos == in.end && !refill()) return;
    const char c = in.buffer[in.pos];
    if (is_space(c)) return;
    word.push_back(c);
    ++in.pos;
  }
}

void reset_console() {
  out_buffer.clear();
  in.pos = 0;
  in.end = 0;
  in.at_end = false;
}

}  // namespace file_scanner
