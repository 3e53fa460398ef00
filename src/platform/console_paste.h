// The long line of code from a Windows console. In its line mode a console
// takes a line of a few thousand characters at most; so for that one read
// the line input and its echo are turned off, and console_editor.h does the
// editing. The console's mode is put back on every path out, an interrupt
// (Ctrl-C, Ctrl-Break) or the console's closing included.
#pragma once

#include <string>

namespace file_scanner::platform {

enum class paste_result {
  not_console,  // standard input is no console in line mode: nothing was read
  line,         // the line has ended
  input_ended,  // Ctrl-Z or Ctrl-D on an empty line
};

// Appends the line to `line`, and what came in after its end, with line
// breaks as LF, to `rest`.
paste_result read_console_paste(std::string& line, std::string& rest);

}  // namespace file_scanner::platform
