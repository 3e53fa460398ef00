// Editing of the line of code read from a Windows console with its line
// input turned off, which lifts the console's limit on the length of a line.
// The console then hands over each key as a character (UTF-16 code units)
// and shows nothing; this editor does the editing and says what to show.
// It has no system calls, so that every platform's tests run it.
//
// Keys: Backspace (or Ctrl-Backspace, DEL) takes back one character;
// Escape or Ctrl-U takes back the whole line; Enter ends the line; Ctrl-Z or
// Ctrl-D on an empty line ends the input, and within a line does nothing.
// Ctrl-C never arrives here: the console raises it as a signal.
//
// The echo is in code units too, with two of them standing for actions: '\b'
// takes one character cell off the screen, and CAN (0x18) the whole line.
// A tab shows as one blank; other control characters go into the line
// unseen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace file_scanner::platform {

class console_editor {
 public:
  enum class state { typing, line_ended, input_ended };

  static constexpr char16_t erase_cell = u'\b';
  static constexpr char16_t erase_line = u'\x18';

  // Takes code units into `line` (in UTF-8, the programs' narrow code page)
  // until the line or the input ends, appends their echo to `echo`, and
  // returns how many units it took.
  std::size_t feed(std::u16string_view units, std::string& line, std::u16string& echo);
  state current() const { return state_; }

 private:
  void add(char32_t c, std::string& line, std::u16string& echo);

  char16_t high_surrogate_ = 0;
  state state_ = state::typing;
};

// Appends a character to a text in UTF-8.
void append_utf8(char32_t c, std::string& text);

}  // namespace file_scanner::platform
