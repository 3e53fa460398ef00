// The long line of code from a console or a terminal, whose line mode would
// cut it short: a Windows console in line mode takes a line of a few
// thousand characters at most, and a POSIX terminal in canonical mode holds
// 4,095 bytes of an unfinished line and drops the rest. So for that one read
// the line mode and its echo are turned off, and the editing it would do is
// done here, by the console's or the terminal's own rules
// (console_editor.h; terminal.h), its echo shown where the system's would
// be. The mode is put back on every path out, an interrupt, a signal or the
// console's closing included.
#pragma once

#include <string>

namespace file_scanner::platform {

enum class paste_result {
  not_console,  // standard input is no console or terminal in line mode: nothing was read
  line,         // the line has ended
  input_ended,  // the end-of-file key on an empty line, or the input's end
  failed,       // a read failed
};

struct paste {
  paste_result result;
  int error = 0;                 // the error number of a failed read
  bool rest_ends_input = false;  // the input ended too, after `rest` (POSIX)
};

// Appends the line to `line`, which may hold its start, taken from the
// input by an earlier read; and what came in after its end, with line breaks
// as LF, to `rest` (on POSIX edited as the terminal would have). Calls
// `ready` once the line mode is off, before the first read: the prompt is
// shown then, so that nothing typed after it meets the line mode. A failed
// allocation throws std::bad_alloc, as the growth of `line` would.
paste read_console_paste(std::string& line, std::string& rest, void (*ready)());

}  // namespace file_scanner::platform
