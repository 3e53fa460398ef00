// Invariant: out_buffer holds only what has not been handed to the system,
// never more than buffer_size bytes; a text too long for it goes out directly,
// after what the buffer held.
#include "platform/output.h"

#include <string>

#include "platform/io.h"

namespace file_scanner {

namespace {

constexpr std::size_t buffer_size = 1 << 16;

std::string out_buffer;

void write_all(std::string_view text) {
  if (const int error = platform::write_all(platform::standard_output, text)) {
    throw console_error("Cannot write standard output: " +
                        std::string(platform::error_text(error)));
  }
}

}  // namespace

void write_out(std::string_view text) {
  if (out_buffer.size() + text.size() <= buffer_size) {
    out_buffer.append(text);
    return;
  }
  flush_out();
  if (text.size() < buffer_size) {
    out_buffer.append(text);
  } else {
    write_all(text);
  }
}

void flush_out() {
  if (out_buffer.empty()) return;
  // Emptied first, so that a failed flush is reported once, not again at exit.
  std::string pending;
  pending.swap(out_buffer);
  write_all(pending);
}

void write_err(std::initializer_list<std::string_view> pieces) noexcept {
  try {
    flush_out();
  } catch (...) {
    // Standard output is lost already (or there is no memory left to say
    // why); the line below is what still counts.
  }
  platform::error_line(pieces);
}

void discard_out() noexcept {
  out_buffer.clear();
}

}  // namespace file_scanner
