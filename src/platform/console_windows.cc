#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/console_editor.h"
#include "platform/console_paste.h"

namespace file_scanner::platform {

namespace {

// What the interrupt handler needs to put the console back.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

// Runs on a thread of its own when Ctrl-C or Ctrl-Break is typed or the
// console closes: the mode goes back, then the default handler ends the
// process as it would have.
BOOL WINAPI put_back_on_signal(DWORD) {
  ::SetConsoleMode(console_input, saved_mode);
  return FALSE;
}

// The console's screen, where the echo goes even when standard output is
// redirected, as a terminal's own echo would.
class screen {
 public:
  screen()
      : out_(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr)) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (out_ != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(out_, &info)) {
      start_ = info.dwCursorPosition;
    }
  }
  ~screen() {
    if (out_ != INVALID_HANDLE_VALUE) ::CloseHandle(out_);
  }
  screen(const screen&) = delete;
  screen& operator=(const screen&) = delete;

  void show(std::u16string_view echo) {
    if (out_ == INVALID_HANDLE_VALUE) return;
    std::size_t run = 0;
    for (std::size_t i = 0; i <= echo.size(); ++i) {
      const bool action = i < echo.size() && (echo[i] == console_editor::erase_cell ||
                                              echo[i] == console_editor::erase_line);
      if (i < echo.size() && !action) continue;
      write(echo.substr(run, i - run));
      run = i + 1;
      if (!action) break;
      if (echo[i] == console_editor::erase_cell) {
        erase_cell();
      } else {
        erase_line();
      }
    }
  }

 private:
  void write(std::u16string_view text) {
    const auto* p = reinterpret_cast<const wchar_t*>(text.data());
    std::size_t n = text.size();
    while (n > 0) {
      DWORD done = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 8192));
      if (!::WriteConsoleW(out_, p, ask, &done, nullptr) || done == 0) return;
      p += done;
      n -= done;
    }
  }

  // The cell before the cursor, on the row above when the cursor is at the
  // start of one, is blanked and becomes the cursor's.
  void erase_cell() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(out_, &info)) return;
    COORD at = info.dwCursorPosition;
    if (at.X > 0) {
      --at.X;
    } else if (at.Y > 0) {
      --at.Y;
      at.X = static_cast<SHORT>(info.dwSize.X - 1);
    } else {
      return;
    }
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(out_, L' ', 1, at, &done);
    ::SetConsoleCursorPosition(out_, at);
  }

  // Everything from where the line began to the cursor is blanked. A line
  // that has scrolled the screen began higher than the screen's top: it is
  // blanked from there.
  void erase_line() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(out_, &info)) return;
    const COORD at = info.dwCursorPosition;
    COORD from = start_;
    if (from.Y > at.Y || (from.Y == at.Y && from.X > at.X)) from = COORD{0, 0};
    const DWORD cells = static_cast<DWORD>((at.Y - from.Y) * info.dwSize.X + (at.X - from.X));
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(out_, L' ', cells, from, &done);
    ::SetConsoleCursorPosition(out_, from);
  }

  HANDLE out_;
  COORD start_{0, 0};
};

// The console's line input off for the life of the object, and back on at
// its end or at an interrupt.
class raw_input {
 public:
  explicit raw_input(HANDLE in) {
    DWORD mode = 0;
    if (!::GetConsoleMode(in, &mode) || !(mode & ENABLE_LINE_INPUT)) return;
    console_input = in;
    saved_mode = mode;
    if (!::SetConsoleCtrlHandler(put_back_on_signal, TRUE)) return;
    // Ctrl-C stays a signal (processed input); the echo is the editor's.
    // Keys, not escape sequences: an arrow key brings nothing.
    const DWORD raw = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                  ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                      ENABLE_PROCESSED_INPUT;
    active_ = ::SetConsoleMode(in, raw) != 0;
    if (!active_) ::SetConsoleCtrlHandler(put_back_on_signal, FALSE);
  }
  ~raw_input() {
    if (!active_) return;
    ::SetConsoleMode(console_input, saved_mode);
    ::SetConsoleCtrlHandler(put_back_on_signal, FALSE);
  }
  raw_input(const raw_input&) = delete;
  raw_input& operator=(const raw_input&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Typed-ahead characters after the line, with CR LF and CR as LF.
void keep_rest(std::u16string_view units, std::string& rest) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u == u'\r') {
      rest.push_back('\n');
      if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
      continue;
    }
    if (u >= 0xd800 && u < 0xdc00 && i + 1 < units.size()) {
      append_utf8(0x10000 + ((char32_t{u} - 0xd800) << 10) + (units[++i] - 0xdc00), rest);
      continue;
    }
    append_utf8(u, rest);
  }
}

}  // namespace

paste read_console_paste(std::string& line, std::string& rest, void (*ready)()) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const raw_input mode(in);
  if (!mode.active()) return {paste_result::not_console};
  ready();
  screen echo_screen;
  console_editor editor;
  std::u16string echo;
  char16_t units[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadConsoleW(in, units, static_cast<DWORD>(std::size(units)), &n, nullptr)) {
      // An interrupt aborts the read; its handler ends the process.
      if (::GetLastError() == ERROR_OPERATION_ABORTED) continue;
      return {paste_result::input_ended};
    }
    const std::u16string_view block(units, n);
    echo.clear();
    std::size_t taken = editor.feed(block, line, echo);
    echo_screen.show(echo);
    switch (editor.current()) {
      case console_editor::state::typing:
        break;
      case console_editor::state::input_ended:
        return {paste_result::input_ended};
      case console_editor::state::line_ended:
        // The LF of a pasted CR LF belongs to the line break.
        if (block[taken - 1] == u'\r' && taken < block.size() && block[taken] == u'\n') ++taken;
        keep_rest(block.substr(taken), rest);
        return {paste_result::line};
    }
  }
}

}  // namespace file_scanner::platform
