/*
 * Runs a program with pipes on its three standard streams and lets a test talk to it step by step.
 * The public calls that wait do so through pump, which writes pending_ to the program, gathers its
 * output in out_ and err_, and returns when a condition holds or time runs out. Output therefore
 * moves only while such a call is running. reap collects the exit status once and keeps it in
 * status_, where a negative value means none is known.
 */
#include "support/pipe_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace file_scanner::testing {

namespace {

using clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

bool cloexec_pipe(int ends[2]) {
  return ::pipe(ends) == 0 && ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 &&
         ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The state letter of a process in /proc: R running, S sleeping, ...
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
  // last one is sought: "12 (a) b) S 1" gives S.
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

}  // namespace

pipe_session::pipe_session(const std::string& executable, const options& o) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec matters for the program's end of input: if it kept a copy of in[1], closing ours
  // would never show it an end. The dup2 copies in the child do not carry the flag.
  check(cloexec_pipe(in) && cloexec_pipe(out) && cloexec_pipe(err), "pipe");
  if (o.nonblocking_output) check(::fcntl(out[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");
  std::vector<std::string> argv_text{executable};
  argv_text.insert(argv_text.end(), o.arguments.begin(), o.arguments.end());
  // These pointers lead into argv_text, which must not change from here until execv.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  ::fcntl(in_, F_SETFL, O_NONBLOCK);
}

pipe_session::~pipe_session() {
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  close_fd(in_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

bool pipe_session::reap(bool wait) {
  if (status_ >= 0) return true;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r != pid_) return false;
  // An end by signal is given as a shell does: SIGKILL, number 9, becomes 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// The condition is tested before the deadline, so it is looked at at least once even when no time
// is left.
template <typename Done>
bool pipe_session::pump(clock::time_point until, Done done) {
  char buffer[1 << 16];
  for (;;) {
    if (done()) return true;
    if (in_ >= 0 && pending_.empty() && close_after_pending_) close_fd(in_);
    pollfd fds[3];
    int n = 0;
    // Input is polled only when there is text to write; an idle pipe with room is always ready and
    // would make the loop spin.
    if (in_ >= 0 && !pending_.empty()) fds[n++] = {in_, POLLOUT, 0};
    if (reading_ && out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (reading_ && err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0) return false;
    if (n == 0) {
      // Nothing to move: wait in small steps for what `done` looks at.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Waits at most 20 ms, because a condition may depend on things no descriptor reports, such as
    // the process's state.
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long>(left.count(), 20)));
    if (ready < 0 && errno != EINTR) check(false, "poll");
    for (int i = 0; i < n && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        const ssize_t w = ::write(in_, pending_.data(), pending_.size());
        // A write may take just part of the text; the rest stays for the next round.
        if (w > 0) pending_.erase(0, static_cast<std::size_t>(w));
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          pending_.clear();  // the program has closed its input
          close_fd(in_);
        }
        continue;
      }
      int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
      std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
      const ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      }
    }
    // Reached only in a round that polled something. A pump started with both outputs already
    // closed keeps sleeping and testing instead, which is how the wait for the exit status works.
    if (out_fd_ < 0 && err_fd_ < 0 && pending_.empty()) return done();
  }
}

void pipe_session::send(std::string_view text) {
  pending_.append(text);
  pump(clock::now() + std::chrono::seconds(10), [&] { return pending_.empty() || in_ < 0; });
}

void pipe_session::close_input() {
  close_after_pending_ = true;
  pump(clock::now() + std::chrono::seconds(10), [&] { return in_ < 0; });
}

bool pipe_session::wait_for(std::string_view text, std::chrono::milliseconds deadline) {
  std::size_t at = std::string::npos;
  const bool found = pump(clock::now() + deadline, [&] {
    at = out_.find(text, seen_);
    return at != std::string::npos;
  });
  // Later searches start after this match, so waiting twice for the same prompt needs it to appear
  // twice.
  if (found) seen_ = at + text.size();
  return found;
}

bool pipe_session::wait_blocked_on_output(std::chrono::milliseconds deadline) {
  // With the outputs left out of the poll, the pipe can fill up, while pending input is still
  // delivered.
  reading_ = false;
  const bool blocked = pump(clock::now() + deadline, [&] {
    if (reap(false)) return true;
    // Output waiting in the pipe, and the program asleep: with its input all
    // given, the only wait left to it is for room in the pipe.
    int held = 0;
    return ::ioctl(out_fd_, FIONREAD, &held) == 0 && held > 0 && state_of(pid_) == 'S';
  });
  reading_ = true;
  if (!blocked) {
    int held = 0;
    ::ioctl(out_fd_, FIONREAD, &held);
    ADD_FAILURE() << "not blocked on output: " << held << " bytes in the pipe, state "
                  << state_of(pid_);
  }
  return blocked;
}

bool pipe_session::wait_for_end(std::chrono::milliseconds deadline) {
  const auto until = clock::now() + deadline;
  // Both waits share one deadline: first for the end of both outputs, then for the exit status.
  return pump(until, [&] { return out_fd_ < 0 && err_fd_ < 0; }) &&
         pump(until, [&] { return reap(false); });
}

void pipe_session::stop() {
  ::kill(pid_, SIGSTOP);
  int status = 0;
  // WUNTRACED makes waitpid report the stop, so the program is no longer running when this
  // returns.
  while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFSTOPPED(status));
}

void pipe_session::resume() {
  ::kill(pid_, SIGCONT);
}

run_result pipe_session::finish(std::chrono::milliseconds deadline) {
  const auto until = clock::now() + deadline;
  close_after_pending_ = true;
  const bool ended = pump(until, [&] { return out_fd_ < 0 && err_fd_ < 0 && pending_.empty(); }) &&
                     pump(until, [&] { return reap(false); });
  if (!ended) {
    ADD_FAILURE() << "the program did not end in time; its output so far:\n"
                  << out_.substr(0, 2000) << "\n"
                  << err_;
    ::kill(pid_, SIGKILL);
    reap(true);
    // Marks the run as having no exit status of its own, in place of the 137 from the kill; the
    // cleared pid_ keeps the destructor from killing and reaping again.
    status_ = -1;
    pid_ = -1;
  }
  run_result r;
  r.out = out_;
  r.err = err_;
  r.status = status_;
  return r;
}

}  // namespace file_scanner::testing
