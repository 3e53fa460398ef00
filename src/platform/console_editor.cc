/*
 * Turns UTF-16 units into an edited UTF-8 line and the echo that mirrors it. `feed` takes units
 * one by one, handles the editing keys itself and passes other characters to `add`, which writes
 * both outputs. Backspace finds what to remove by reading `line` back, so a line split over
 * several calls needs the same string each time. Once the state leaves typing nothing here sets it
 * back, so the next line needs a fresh editor.
 */
#include "platform/console_editor.h"

namespace file_scanner::platform {

namespace {

constexpr char32_t replacement = 0xfffd;

bool is_high(char16_t u) {
  return u >= 0xd800 && u < 0xdc00;
}

bool is_low(char16_t u) {
  return u >= 0xdc00 && u < 0xe000;
}

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

}  // namespace

// The thresholds pick the shortest form: U+20AC is below 0x10000 and gives e2 82 ac.
void append_utf8(char32_t c, std::string& text) {
  if (c < 0x80) {
    text.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    text.push_back(static_cast<char>(0xc0 | (c >> 6)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    text.push_back(static_cast<char>(0xe0 | (c >> 12)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    text.push_back(static_cast<char>(0xf0 | (c >> 18)));
    text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

void console_editor::add(char32_t c, std::string& line, std::u16string& echo) {
  append_utf8(c, line);
  if (c == u'\t') {
    echo.push_back(u' ');
  } else if (c >= 0x10000) {
    // U+1F600 less 0x10000 is 0xf600, which splits into d83d and de00.
    echo.push_back(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
    echo.push_back(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
  } else if (c >= 0x20 && c != 0x7f) {
    echo.push_back(static_cast<char16_t>(c));
  }
}

std::size_t console_editor::feed(std::u16string_view units, std::string& line,
                                 std::u16string& echo) {
  std::size_t i = 0;
  while (i < units.size() && state_ == state::typing) {
    const char16_t u = units[i++];
    // A pair may be split between two calls, so its first half waits in the member.
    if (high_surrogate_ != 0) {
      const char16_t high = high_surrogate_;
      high_surrogate_ = 0;
      if (is_low(u)) {
        add(0x10000 + ((char32_t{high} - 0xd800) << 10) + (u - 0xdc00), line, echo);
        continue;
      }
      // The unit that broke the pair is still handled below: Enter here ends a line that closes
      // with U+FFFD.
      add(replacement, line, echo);
    }
    switch (u) {
      case u'\r':
      case u'\n':
        echo.append(u"\r\n");
        state_ = state::line_ended;
        break;
      case u'\b':
      case u'\x7f': {
        if (line.empty()) break;
        // Steps back over continuation bytes (10xxxxxx), so that a whole character goes.
        std::size_t at = line.size() - 1;
        while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xc0) == 0x80) --at;
        const auto first = static_cast<unsigned char>(line[at]);
        // What showed one cell takes one off; an unseen control character none.
        if (!is_control(first) || first == '\t') echo.push_back(erase_cell);
        line.resize(at);
        break;
      }
      case u'\x1b':
      case u'\x15':
        if (!line.empty()) echo.push_back(erase_line);
        line.clear();
        break;
      case u'\x1a':
      case u'\x04':
        if (line.empty()) state_ = state::input_ended;
        break;
      default:
        if (is_high(u)) {
          high_surrogate_ = u;
        } else {
          add(is_low(u) ? replacement : char32_t{u}, line, echo);
        }
        break;
    }
  }
  // Less than `units.size()` when the line ended early; units after Enter stay with the caller.
  return i;
}

}  // namespace file_scanner::platform
