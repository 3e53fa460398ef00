// The console over the raw standard descriptors. Output is buffered and
// flushed before every read, so a prompt is visible while the tool waits; a
// write that fails is never passed over, and comes back as a console_error.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace file_scanner {

// A failure of the standard streams; what() is the line for the user.
struct console_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes all of `text` to `fd`, waiting for a descriptor left non-blocking as
// a blocking one would; 0, or the errno of the write that failed.
[[nodiscard]] int write_fd(int fd, std::string_view text) noexcept;

void write_out(std::string_view text);
void flush_out();
// One message line on standard error, after what standard output holds.
void write_err(std::string_view line) noexcept;

// Reads up to the next line break, which is consumed and not stored; at the
// end of input the line holds what came before it, possibly nothing.
void read_line(std::string& line);
// Reads the line of code at the decrypt prompt, as read_line does. From a
// terminal, the line is read with canonical mode off and edited here, so that it
// may be of any length (see terminal.h).
void read_code_line(std::string& line);
// Skips whitespace, line breaks included, then takes the characters up to the
// next whitespace; at the end of input the word may be empty.
void read_word(std::string& word);

// Forgets buffered input and output and any end of input seen, as at the
// start of a process; for harnesses that run many dialogues in one process.
void reset_console();

}  // namespace file_scanner
