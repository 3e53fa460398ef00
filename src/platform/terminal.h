// Reading one line from a terminal without the length limit of its canonical
// mode, for read_console_paste (console_paste.h) on POSIX systems. A
// terminal in canonical mode holds at most 4,095 bytes of an unfinished line
// and drops the rest without a word; so the long line of code is read with
// canonical mode off, and the editing the terminal would do is done here,
// after the terminal's own settings.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace file_scanner::platform {

// Edits a typed line as a terminal in canonical mode does, by the special
// characters and echo flags of its settings: erase (also a whole UTF-8
// character under IUTF8, where the system has that flag), kill, and with
// IEXTEN word erase, literal next and reprint. Input ends at an end-of-file
// character typed when nothing has been typed since the line began or since
// the last one, which is when the terminal would deliver an end of file; any
// other end-of-file character does nothing. The line ends at a line break.
// Signal characters never arrive here: the terminal acts on them itself. The
// echo is what the terminal would show.
class line_editor {
 public:
  enum class state { typing, line_ended, input_ended };

  // `delivered` characters at the start of the line came from earlier reads.
  explicit line_editor(const termios& settings, std::size_t delivered = 0);

  // Takes bytes from `bytes` into `line` until the line or the input ends,
  // appends their echo to `echo`, and returns how many bytes it took.
  std::size_t feed(std::string_view bytes, std::string& line, std::string& echo);
  state current() const { return state_; }

 private:
  enum kind : unsigned char {
    ordinary,
    newline,
    erase,
    kill,
    word_erase,
    end_of_file,
    end_of_line,
    literal_next,
    reprint,
  };

  void add(char c, std::string& line, std::string& echo) const;
  void show(char c, std::string& echo) const;
  void remove(kind how, std::string& line, std::string& echo);
  void rub_out(const std::string& line, std::size_t at, std::string& echo) const;
  bool continuation(char c) const;

  std::array<kind, 256> kinds_{};
  tcflag_t lflag_;
  char erase_char_;
  char kill_char_;
  bool utf8_;
  std::size_t flushed_;  // the end of what the terminal would have delivered
  bool literal_ = false;
  state state_ = state::typing;
};

// Turns canonical mode and echo off on a terminal for the life of the object,
// and puts the terminal's settings back at its end, also when a signal ends
// the process meanwhile (any signal whose default action ends it: interrupt,
// terminate, the alarms, the user signals, the real-time ones...) or stops it
// from the terminal (they are applied again when it goes on). A signal the
// process was started to ignore, or that has a handler already, is left as
// it is. One at a time.
class noncanonical_mode {
 public:
  // active() is false when `fd` is no terminal, is not in canonical mode, or
  // cannot be switched.
  explicit noncanonical_mode(int fd);
  ~noncanonical_mode();
  noncanonical_mode(const noncanonical_mode&) = delete;
  noncanonical_mode& operator=(const noncanonical_mode&) = delete;

  bool active() const { return active_; }
  // The settings the terminal had before.
  const termios& saved() const;
  // Shows text on the terminal, where its own echo would go.
  void echo(std::string_view text) const;

 private:
  void end();

  int echo_fd_ = -1;
  bool own_echo_fd_ = false;
  bool active_ = false;
  // By signal number.
  std::array<struct sigaction, NSIG> previous_{};
  std::array<bool, NSIG> handled_{};
};

}  // namespace file_scanner::platform
