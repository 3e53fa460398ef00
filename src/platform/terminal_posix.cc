#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/console_paste.h"
#include "platform/io.h"
#include "platform/signals_posix.h"

namespace file_scanner::platform {

namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

bool is_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

line_editor::line_editor(const termios& settings, std::size_t delivered)
    : lflag_(settings.c_lflag),
      erase_char_(static_cast<char>(settings.c_cc[VERASE])),
      kill_char_(static_cast<char>(settings.c_cc[VKILL])),
#ifdef IUTF8
      utf8_((settings.c_iflag & IUTF8) != 0),
#else
      utf8_(false),
#endif
      flushed_(delivered) {
  kinds_.fill(ordinary);
  // In the order the terminal tries them, so that the first meaning wins
  // when one character has two.
  const auto mean = [&](cc_t c, kind k) {
    if (c != _POSIX_VDISABLE && kinds_[c] == ordinary) kinds_[c] = k;
  };
  const bool extended = (lflag_ & IEXTEN) != 0;
  mean(settings.c_cc[VERASE], erase);
  mean(settings.c_cc[VKILL], kill);
  if (extended) mean(settings.c_cc[VWERASE], word_erase);
  if (extended) mean(settings.c_cc[VLNEXT], literal_next);
  if (extended && (lflag_ & ECHO)) mean(settings.c_cc[VREPRINT], reprint);
  mean('\n', newline);
  mean(settings.c_cc[VEOF], end_of_file);
  mean(settings.c_cc[VEOL], end_of_line);
  if (extended) mean(settings.c_cc[VEOL2], end_of_line);
}

bool line_editor::continuation(char c) const {
  return utf8_ && (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

void line_editor::show(char c, std::string& echo) const {
  const auto u = static_cast<unsigned char>(c);
  if ((lflag_ & ECHOCTL) && is_control(u) && c != '\t' && c != '\n') {
    echo.push_back('^');
    echo.push_back(static_cast<char>(u ^ 0x40));
  } else {
    echo.push_back(c);
  }
}

void line_editor::add(char c, std::string& line, std::string& echo) const {
  line.push_back(c);
  if (lflag_ & ECHO) show(c, echo);
}

// The echo that takes the character at `at`, the last one, off the screen.
void line_editor::rub_out(const std::string& line, std::size_t at, std::string& echo) const {
  const auto width = [&](char c) -> std::size_t {
    if (continuation(c)) return 0;
    if (is_control(static_cast<unsigned char>(c))) return (lflag_ & ECHOCTL) ? 2 : 0;
    return 1;
  };
  if (line[at] == '\t') {
    // A tab reaches the next multiple of eight columns from where it began;
    // the line begins in the first column, and so does the text after a tab.
    std::size_t from = at;
    while (from > 0 && line[from - 1] != '\t') --from;
    std::size_t column = 0;
    for (std::size_t i = from; i < at; ++i) column += width(line[i]);
    echo.append(8 - column % 8, '\b');
    return;
  }
  for (std::size_t n = width(line[at]); n > 0; --n) echo.append("\b \b");
}

void line_editor::remove(kind how, std::string& line, std::string& echo) {
  if (line.empty()) return;
  const bool echoing = (lflag_ & ECHO) != 0;
  if (how == kill && (!echoing || !(lflag_ & ECHOK) || !(lflag_ & ECHOKE) || !(lflag_ & ECHOE))) {
    line.clear();
    flushed_ = 0;
    if (echoing) {
      show(kill_char_, echo);
      if (lflag_ & ECHOK) echo.push_back('\n');
    }
    return;
  }
  bool seen_word = false;
  while (!line.empty()) {
    std::size_t at = line.size() - 1;
    while (at > 0 && continuation(line[at])) --at;
    if (how == word_erase) {
      if (is_word(static_cast<unsigned char>(line[at]))) {
        seen_word = true;
      } else if (seen_word) {
        break;
      }
    }
    if (echoing) {
      if (how == erase && !(lflag_ & ECHOE)) {
        show(erase_char_, echo);
      } else {
        rub_out(line, at, echo);
      }
    }
    line.resize(at);
    if (how == erase) break;
  }
  flushed_ = std::min(flushed_, line.size());
}

std::size_t line_editor::feed(std::string_view bytes, std::string& line, std::string& echo) {
  std::size_t i = 0;
  while (i < bytes.size() && state_ == state::typing) {
    const char c = bytes[i++];
    if (literal_) {
      literal_ = false;
      add(c, line, echo);
      continue;
    }
    switch (const kind k = kinds_[static_cast<unsigned char>(c)]) {
      case ordinary:
        add(c, line, echo);
        break;
      case newline:
        if (lflag_ & (ECHO | ECHONL)) echo.push_back('\n');
        state_ = state::line_ended;
        break;
      case erase:
      case kill:
      case word_erase:
        remove(k, line, echo);
        break;
      case end_of_file:
        // The terminal delivers what was typed since the last delivery; when
        // that is nothing, the reader sees the end of the input.
        if (line.size() == flushed_) state_ = state::input_ended;
        flushed_ = line.size();
        break;
      case end_of_line:
        add(c, line, echo);
        flushed_ = line.size();
        break;
      case literal_next:
        literal_ = true;
        if ((lflag_ & ECHO) && (lflag_ & ECHOCTL)) echo.append("^\b");
        break;
      case reprint:
        show(c, echo);
        echo.push_back('\n');
        for (const char typed : line) show(typed, echo);
        break;
    }
  }
  return i;
}

namespace {

// The terminal's settings go back before every signal that ends the process,
// and while it is stopped from the terminal.
int terminal_fd = -1;
termios saved_settings{};
termios noncanonical_settings{};
volatile sig_atomic_t noncanonical_wanted = 0;
struct sigaction stop_action {};
bool in_use = false;

void put_back() {
  while (::tcsetattr(terminal_fd, TCSANOW, &saved_settings) != 0 && errno == EINTR) {
  }
}

// Applies the settings for the read again, unless another process group has
// the terminal now: the process was continued in the background.
void apply_again() {
  if (!noncanonical_wanted) return;
  const pid_t foreground = ::tcgetpgrp(terminal_fd);
  if (foreground != -1 && foreground != ::getpgrp()) return;
  while (::tcsetattr(terminal_fd, TCSANOW, &noncanonical_settings) != 0 && errno == EINTR) {
  }
}

// Interrupt, quit, terminate, hang up and the rest: the settings go back,
// then the signal does what it would have done, so the process ends of it.
void on_ending_signal(int signal_number) {
  put_back();
  end_by(signal_number);
}

// Stop from the terminal: the settings go back while the process is stopped.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  put_back();
  set_default(signal_number);
  sigset_t just, before;
  sigemptyset(&just);
  sigaddset(&just, signal_number);
  ::raise(signal_number);
  // Stops here; a process group without a parent to continue it is not
  // stopped by this signal, and goes on at once.
  ::sigprocmask(SIG_UNBLOCK, &just, &before);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(signal_number, &stop_action, nullptr);
  apply_again();
  errno = saved_errno;
}

void on_continue_signal(int) {
  const int saved_errno = errno;
  apply_again();
  errno = saved_errno;
}

}  // namespace

noncanonical_mode::noncanonical_mode(int fd) {
  if (in_use) return;
  termios settings{};
  // Without canonical mode there is no limit to lift.
  if (::tcgetattr(fd, &settings) != 0 || !(settings.c_lflag & ICANON)) return;
  terminal_fd = fd;
  saved_settings = settings;
  noncanonical_settings = settings;
  noncanonical_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  noncanonical_settings.c_cc[VMIN] = 1;
  noncanonical_settings.c_cc[VTIME] = 0;

  // The echo goes where the terminal's own would: to the terminal, through
  // standard output when that is the same one.
  struct stat in_status;
  struct stat out_status;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::isatty(STDOUT_FILENO) && ::fstat(fd, &in_status) == 0 &&
      ::fstat(STDOUT_FILENO, &out_status) == 0 && in_status.st_rdev == out_status.st_rdev) {
    echo_fd_ = STDOUT_FILENO;
  } else if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY) {
    echo_fd_ = fd;
  } else if (const char* name = ::ttyname(fd)) {
    echo_fd_ = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    own_echo_fd_ = echo_fd_ >= 0;
  }

  // Every other signal waits while a handler runs.
  struct sigaction action {};
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s = 1; s < NSIG; ++s) {
    const by_default what = default_action(s);
    if (what == by_default::nothing) continue;
    // Numbers that the system keeps for itself, or has no signal for, fail.
    if (::sigaction(s, nullptr, &previous_[s]) != 0) continue;
    if (what != by_default::continues && left_alone(previous_[s])) continue;
    action.sa_handler = what == by_default::stops       ? on_stop_signal
                        : what == by_default::continues ? on_continue_signal
                                                        : on_ending_signal;
    if (what == by_default::stops) stop_action = action;
    handled_[s] = ::sigaction(s, &action, nullptr) == 0;
  }

  in_use = true;
  noncanonical_wanted = 1;
  int result;
  while ((result = ::tcsetattr(fd, TCSANOW, &noncanonical_settings)) != 0 && errno == EINTR) {
  }
  active_ = true;
  if (result != 0) end();
}

noncanonical_mode::~noncanonical_mode() {
  end();
}

void noncanonical_mode::end() {
  if (!active_) return;
  active_ = false;
  noncanonical_wanted = 0;
  put_back();
  for (int s = 1; s < NSIG; ++s) {
    if (handled_[s]) ::sigaction(s, &previous_[s], nullptr);
    handled_[s] = false;
  }
  if (own_echo_fd_) ::close(echo_fd_);
  own_echo_fd_ = false;
  echo_fd_ = -1;
  in_use = false;
}

const termios& noncanonical_mode::saved() const {
  return saved_settings;
}

void noncanonical_mode::echo(std::string_view text) const {
  // A failed echo is lost; the read itself will tell.
  if (echo_fd_ >= 0) (void)write_all(echo_fd_, text);
}

namespace {

// As much as the dialogue's input buffer holds.
constexpr std::size_t block_size = std::size_t{1} << 16;

// Bytes that came in with the end of the line belong to the lines after it.
// They are edited and echoed as the terminal would have done, and go to
// `rest`. So do bytes that have just arrived, which would otherwise reach
// the restored terminal unechoed.
paste keep_what_follows(const noncanonical_mode& mode, std::string_view after, std::string& rest) {
  std::string raw(after);
  while (raw.size() < block_size && input_pending(standard_input)) {
    const std::size_t old = raw.size();
    raw.resize(block_size);
    const read_result r = read_some(standard_input, raw.data() + old, block_size - old);
    if (r.error != 0) return {paste_result::failed, r.error};
    raw.resize(old + r.size);
    if (r.size == 0) break;
  }
  paste done{paste_result::line};
  std::string line, echo;
  for (std::string_view todo = raw; !todo.empty();) {
    line_editor editor(mode.saved());
    line.clear();
    todo.remove_prefix(editor.feed(todo, line, echo));
    rest += line;
    if (editor.current() == line_editor::state::line_ended) rest += '\n';
    if (editor.current() == line_editor::state::input_ended) {
      done.rest_ends_input = true;
      break;
    }
  }
  mode.echo(echo);
  return done;
}

}  // namespace

paste read_console_paste(std::string& line, std::string& rest, void (*ready)()) {
  // Switched before the prompt shows, so that nothing typed after it meets
  // the canonical mode's limit.
  const noncanonical_mode mode(standard_input);
  if (!mode.active()) return {paste_result::not_console};
  ready();
  // What `line` holds already has been delivered by the terminal.
  line_editor editor(mode.saved(), line.size());
  std::string block(block_size, '\0'), echo;
  for (;;) {
    const read_result r = read_some(standard_input, block.data(), block.size());
    if (r.error != 0) return {paste_result::failed, r.error};
    // With VMIN at 1 a read gives at least one byte or waits; none means the
    // terminal hung up (reads after a hang-up end at once), and the line so
    // far is not what the user meant to give: the same failure as the read
    // that the hang-up interrupts.
    if (r.size == 0) return {paste_result::failed, EIO};
    const std::string_view got(block.data(), r.size);
    echo.clear();
    const std::size_t taken = editor.feed(got, line, echo);
    mode.echo(echo);
    switch (editor.current()) {
      case line_editor::state::typing:
        break;
      case line_editor::state::input_ended:
        return {paste_result::input_ended};
      case line_editor::state::line_ended:
        return keep_what_follows(mode, got.substr(taken), rest);
    }
  }
}

}  // namespace file_scanner::platform
