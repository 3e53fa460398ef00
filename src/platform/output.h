// Standard output, buffered, and the message line on standard error. Output
// is held until it fills the buffer or is flushed, which the console does
// before every read, so a prompt is visible while the tool waits. A write that
// fails is never passed over: it comes back as a console_error.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace file_scanner {

// A failure of the standard streams; what() is the line for the user.
struct console_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void write_out(std::string_view text);
void flush_out();
// One message line on standard error, made of the pieces, after what standard
// output holds; it allocates nothing, so it gets out when memory has run out.
void write_err(std::initializer_list<std::string_view> pieces) noexcept;
inline void write_err(std::string_view line) noexcept {
  write_err({line});
}
// Forgets what standard output holds unwritten, as at the start of a process.
void discard_out() noexcept;

}  // namespace file_scanner
