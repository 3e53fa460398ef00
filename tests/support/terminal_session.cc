/*
 * Drives the program through a pseudo-terminal, with a helper process between it and the test. The
 * constructor forks the helper, which forks the program and sends two values through a pipe, in
 * this order: the program's pid, then its wait status. The constructor reads the first, and
 * `finish` or the destructor the second. What the program shows is read from the master end into
 * `screen_`, and `seen_` marks how far `wait_for` has matched it. The waits keep reading the
 * screen, since a program blocked on a full terminal could neither take input nor end.
 */
#include "support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>  // openpty and forkpty where there is no <pty.h>
#endif
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/process.h"

namespace file_scanner::testing {

namespace {

using clock = std::chrono::steady_clock;

// How long the terminal may stay as it is, nothing shown and nothing taken,
// before a test gives up: a prompt that never comes fails in seconds.
constexpr std::chrono::seconds quiet_limit(10);
// And how long one wait may take at all, however much goes on meanwhile.
constexpr std::chrono::seconds patience(120);

// When a wait that began at `start` and has just seen something happen
// gives up.
clock::time_point give_up(clock::time_point start) {
  // With a start at 0 s, activity at 5 s moves the limit to 15 s, but activity at 115 s moves it
  // only to 120 s.
  return std::min(clock::now() + quiet_limit, start + patience);
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::string tail(const std::string& text) {
  return text.size() <= 300 ? text : "..." + text.substr(text.size() - 300);
}

// Milliseconds left until `deadline`, at least 0.
int left_ms(clock::time_point deadline) {
  // `poll` takes a negative timeout as no limit at all, so a deadline already past must become 0.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads `size` bytes, waiting at most until `deadline`; false on an end,
// an error or the deadline.
bool read_all(int fd, void* data, std::size_t size, clock::time_point deadline) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd ready{fd, POLLIN, 0};
    // The time left is worked out anew on each turn, so interruptions by signals cannot stretch
    // the deadline.
    const int n = ::poll(&ready, 1, left_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const ssize_t r = ::read(fd, p, size);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    size -= static_cast<std::size_t>(r);
  }
  return true;
}

// The shell's part in the new session: puts the program in the foreground
// in a process group of its own, and passes on its pid and its wait status.
// For a session leader, the helper stays outside the session and only waits.
[[noreturn]] void run_helper(int slave, int report, const std::filesystem::path& cwd,
                             const char* executable, const char* stdout_path,
                             const std::vector<int>& ignored, bool session_leader) {
  // Taking the terminal requires a session leader. Here the helper becomes one, which leaves the
  // program a parent in its session, as under a shell.
  if (!session_leader) {
    ::setsid();
    // An exit before the pid is written closes the pipe, and the constructor reports that the
    // program did not start.
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(125);
  }
  const pid_t child = ::fork();
  if (child < 0) ::_exit(125);
  if (child == 0) {
    if (session_leader) {
      ::setsid();
      if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(125);
    } else {
      ::setpgid(0, 0);
    }
    // A quit signal in a test leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // The new process group is still in the background, where `tcsetpgrp` raises SIGTTOU, which by
    // default stops the caller. Blocking the signal lets the call through.
    sigset_t quiet, before;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &quiet, &before);
    ::tcsetpgrp(slave, ::getpgrp());
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    // Ignored signals stay ignored across fork and exec, and the constructor ignores SIGPIPE, so
    // the defaults are restored first and the requested exceptions made after.
    for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGPIPE}) {
      ::signal(s, SIG_DFL);
    }
    for (const int s : ignored) ::signal(s, SIG_IGN);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (stdout_path != nullptr) {
      // Opened before the `chdir`, so a relative path counts from the test's own folder, not from
      // `cwd`. Only standard output moves; input and errors stay on the terminal.
      const int out = ::open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) ::_exit(126);
      ::dup2(out, 1);
      ::close(out);
    }
    ::close(slave);
    ::close(report);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execl(executable, executable, nullptr);
    ::_exit(127);
  }
  // Parent and child both set the group, so it exists before the pid is reported, whichever of
  // them runs first.
  if (!session_leader) ::setpgid(child, child);
  // A terminal hung up ends the session's leader: this one lives on to pass
  // on the program's status.
  ::signal(SIGHUP, SIG_IGN);
  (void)!::write(report, &child, sizeof child);
  // Without WUNTRACED, `waitpid` returns only when the program ends; a stop by job control is not
  // passed on.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  (void)!::write(report, &status, sizeof status);
  ::_exit(0);
}

}  // namespace

terminal_session::terminal_session(const std::filesystem::path& cwd,
                                   const std::optional<termios>& settings,
                                   const std::optional<std::filesystem::path>& stdout_path,
                                   const std::vector<int>& ignored, bool session_leader) {
  ::signal(SIGPIPE, SIG_IGN);
  termios initial{};
  if (settings) initial = *settings;
  // The test keeps the slave end open as well, so the terminal's settings and unread input can
  // still be looked at once the program has ended.
  check(::openpty(&master_, &slave_, nullptr, settings ? &initial : nullptr, nullptr) == 0,
        "openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  int report[2];
#ifdef __linux__
  check(::pipe2(report, O_CLOEXEC) == 0, "pipe");
#else
  check(::pipe(report) == 0, "pipe");
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
#endif
  const std::string executable = program();
  const std::string out = stdout_path ? stdout_path->string() : std::string();
  helper_ = ::fork();
  check(helper_ >= 0, "fork");
  if (helper_ == 0) {
    ::close(master_);
    ::close(report[0]);
    ::fcntl(slave_, F_SETFD, 0);
    run_helper(slave_, report[1], cwd, executable.c_str(), stdout_path ? out.c_str() : nullptr,
               ignored, session_leader);
  }
  ::close(report[1]);
  status_pipe_ = report[0];
  // The pid shows that the fork was made, not that the program is running yet: a failed exec
  // appears later, as a wait status with exit code 127.
  check(read_all(status_pipe_, &program_, sizeof program_, clock::now() + quiet_limit),
        "starting the program");
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

terminal_session::~terminal_session() {
  // An empty `status_` means that the end has not been collected. Killing the program releases the
  // helper from its wait, so it can report and then be reaped below.
  if (!status_) ::kill(program_, SIGKILL);
  int status = 0;
  if (!status_) read_all(status_pipe_, &status, sizeof status, clock::now() + quiet_limit);
  while (::waitpid(helper_, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(status_pipe_);
  ::close(master_);
  ::close(slave_);
}

termios terminal_session::settings() const {
  termios now{};
  check(::tcgetattr(slave_, &now) == 0, "tcgetattr");
  return now;
}

bool terminal_session::read_screen(int milliseconds) {
  const std::size_t before = screen_.size();
  pollfd shown{master_, POLLIN, 0};
  if (::poll(&shown, 1, milliseconds) <= 0) return false;
  char buffer[1 << 16];
  // The constructor made the master non-blocking, so the read fails once nothing is left and the
  // loop ends there instead of hanging.
  for (;;) {
    const ssize_t r = ::read(master_, buffer, sizeof buffer);
    if (r <= 0) break;
    screen_.append(buffer, static_cast<std::size_t>(r));
  }
  return screen_.size() > before;
}

void terminal_session::wait_for(std::string_view text) {
  std::string wanted;
  for (const char c : text) {
    // The terminal's usual output processing turns each "\n" into "\r\n", so "a\nb" is looked for
    // as "a\r\nb".
    if (c == '\n') wanted += '\r';
    wanted += c;
  }
  const auto start = clock::now();
  auto deadline = give_up(start);
  for (;;) {
    const std::size_t at = screen_.find(wanted, seen_);
    if (at != std::string::npos) {
      // Each match is used up: with "> > " on the screen, two waits for "> " move `seen_` to 2 and
      // then 4, and a third waits for new output.
      seen_ = at + wanted.size();
      return;
    }
    if (clock::now() > deadline) {
      throw std::runtime_error("the terminal never showed \"" + tail(wanted) + "\"; it shows " +
                               tail(screen_));
    }
    if (read_screen(100)) deadline = give_up(start);
  }
}

void terminal_session::type(std::string_view bytes, std::size_t piece) {
  const auto start = clock::now();
  auto deadline = give_up(start);
  while (!bytes.empty()) {
    if (clock::now() > deadline) {
      throw std::runtime_error("the terminal takes no more input; it shows " + tail(screen_));
    }
    // Watches both directions, since the echo of a long paste can fill the terminal's output while
    // input is still being typed.
    pollfd ends[] = {{master_, POLLIN | POLLOUT, 0}};
    if (::poll(ends, 1, 100) <= 0) continue;
    if ((ends[0].revents & POLLIN) && read_screen(0)) deadline = give_up(start);
    if (ends[0].revents & POLLOUT) {
      // The terminal may take less than a piece, so only what was taken is dropped and the rest is
      // offered again.
      const ssize_t w = ::write(master_, bytes.data(), std::min(piece, bytes.size()));
      if (w > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(w));
        deadline = give_up(start);
      }
      check(w > 0 || errno == EAGAIN || errno == EINTR, "typing");
    }
  }
}

void terminal_session::hang_up() {
  ::close(master_);
  // `poll` skips negative descriptors, so `finish` can still wait on the status pipe after a
  // hang-up.
  master_ = -1;
}

int terminal_session::finish() {
  const auto start = clock::now();
  auto deadline = give_up(start);
  // The status arrives only once, so it is kept, and a second call returns it without waiting.
  while (!status_) {
    if (clock::now() > deadline) {
      throw std::runtime_error("the program does not end; the terminal shows " + tail(screen_));
    }
    pollfd ends[] = {{master_, POLLIN, 0}, {status_pipe_, POLLIN, 0}};
    if (::poll(ends, 2, 100) <= 0) continue;
    if ((ends[0].revents & POLLIN) && read_screen(0)) deadline = give_up(start);
    if (ends[1].revents & POLLIN) {
      int status = 0;
      check(read_all(status_pipe_, &status, sizeof status, clock::now() + quiet_limit),
            "the program's status");
      status_ = status;
    }
  }
  // Picks up what the program showed just before its end, which may still lie unread in the
  // terminal.
  read_screen(0);
  return *status_;
}

std::string terminal_session::unread_input() {
  // Non-blocking, so that the loop ends when the input runs out. The program's descriptors share
  // this flag, being copies of the same open file, which is why the program must have ended first.
  const int flags = ::fcntl(slave_, F_GETFL);
  ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
  std::string unread;
  char buffer[4096];
  for (;;) {
    const ssize_t r = ::read(slave_, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    unread.append(buffer, static_cast<std::size_t>(r));
  }
  ::fcntl(slave_, F_SETFL, flags);
  return unread;
}

bool same_settings(const termios& a, const termios& b) {
  // Compared field by field, because a comparison of the whole structures would also take in any
  // padding.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

}  // namespace file_scanner::testing
