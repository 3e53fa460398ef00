/*
 * Runs a program as a child process with its standard streams redirected, feeds it input, collects
 * its output under a deadline and turns the way it ended into a run_result. In run, the argument
 * and environment arrays are finished before the fork; the parent then moves input and output in
 * one poll loop, so that neither process waits for good on a full pipe, and reaps the child last.
 * sweep_address_space repeats run under rising memory limits and hands results to its caller's
 * check. The small functions before them tell which binaries to start and what the build and the
 * user allow.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace file_scanner::testing {

std::string program() {
  return FILE_SCANNER_BINARY;
}

std::string layercode_program() {
  return LAYERCODE_BINARY;
}

// The feature test is nested because a compiler without __has_feature could not parse it in the
// same condition as the defined() check.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// No value removes the variable, while an empty string sets it to empty. The test process itself
// is changed, so later calls of run pass the change on through environ.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

bool can_drop_privileges() {
  return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

std::string test_binary() {
#ifdef TEST_BINARY_RUN
  // Under the emulator, the script that starts it through the emulator.
  return TEST_BINARY_RUN;
#endif
  char path[4096];
  // readlink adds no terminator and cuts a long path silently, so the string is built from n, and
  // a result that fills the buffer counts as cut.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  return n > 0 && static_cast<std::size_t>(n) < sizeof path ? std::string(path, n) : "";
}

std::string cannot_keep_a_user_out() {
  // Root reads any file; only another user meets its mode.
  return ::geteuid() == 0 && !can_drop_privileges() ? "setpriv is not available" : "";
}

namespace {

// The message is taken from errno, so call this directly after the system call it judges.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// A pipe whose ends the program does not inherit but through dup2.
bool cloexec_pipe(int ends[2]) {
  // dup2 clears the close-on-exec flag on its copies. Without the flag the program would hold the
  // write end of its own input pipe and would not see the end of its input.
  return ::pipe(ends) == 0 && ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 &&
         ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

run_result run(const std::string& executable, const run_options& options) {
  // A child that stops reading early must not take the test down with it.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  check(cloexec_pipe(in) && cloexec_pipe(out) && cloexec_pipe(err), "pipe");

  std::vector<std::string> argv_text;
  if (options.unprivileged && ::geteuid() == 0) {
    argv_text = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  }
  argv_text.push_back(executable);
  argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, which must not change from here until the
  // exec.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is made before the fork: the child only calls what is
  // safe between fork and exec.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // An inherited entry that the options set again is left out, so that the child does not get
    // two values for one name.
    for (const auto& [n, v] : options.environment) replaced = replaced || n == name;
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [n, v] : options.environment) env_text.push_back(n + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.deadline_seconds > 0
                                                                  ? options.deadline_seconds
                                                                  : default_deadline_seconds);

  const pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A file takes the pipe's place as descriptor 1, so result.out stays empty. Exit status 126
    // marks a failed set-up step, 127 a failed exec.
    if (options.stdout_path) {
      const int fd = ::open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
    }
    if (options.stdin_path) {
      const int fd = ::open(options.stdin_path->c_str(), O_RDONLY);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 0);
    }
    if (options.address_space > 0) {
      const rlimit limit{options.address_space, options.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (options.file_size > 0) {
      const rlimit limit{options.file_size, options.file_size};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // The change of folder comes after the opens, so relative stream paths count from the test's
    // folder but a relative executable from cwd. SIGPIPE is reset because an ignored signal stays
    // ignored across exec.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  run_result result;
  std::size_t written = 0;
  int to_child = in[1];
  // With no input the pipe is closed at once, so the child reads end of file. Otherwise it is made
  // non-blocking: a large blocking write could wait on a child that is itself waiting for its
  // output to be read.
  if (options.input.empty()) {
    ::close(to_child);
    to_child = -1;
  } else {
    ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  }
  int from_out = out[0], from_err = err[0];
  char buffer[1 << 16];
  // The loop ends when both outputs have ended, even if some input is still unsent.
  while (from_out >= 0 || from_err >= 0) {
    pollfd fds[3];
    int n = 0;
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    if (from_out >= 0) fds[n++] = {from_out, POLLIN, 0};
    if (from_err >= 0) fds[n++] = {from_err, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Killed, and its streams let go: whatever it started may hold them.
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      if (from_out >= 0) ::close(from_out);
      if (from_err >= 0) ::close(from_err);
      from_out = from_err = -1;
      break;
    }
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      check(false, "poll");
    }
    if (ready == 0) continue;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == to_child) {
        const ssize_t w =
            ::write(to_child, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A full pipe is tried again next round: if it takes 65536 of 100000 bytes, the other
        // 34464 follow later. A child that has closed its input ends the feeding without failing
        // the run.
        if ((w < 0 && errno != EAGAIN) || written == options.input.size()) {
          ::close(to_child);
          to_child = -1;
        }
        continue;
      }
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == from_out ? result.out : result.err;
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == from_out ? from_out : from_err) = -1;
      }
    }
  }
  if (to_child >= 0) ::close(to_child);
  int status = 0;
  for (;;) {
    // After a kill the wait may block, since SIGKILL cannot be ignored; before that it must return
    // at once so that the deadline can be checked.
    const pid_t done = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      // Its streams are closed but it goes on: the deadline still holds.
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
      } else {
        ::usleep(1000);
      }
    }
  }
  if (result.timed_out) {
    result.err += "\n[killed at its deadline of " +
                  std::to_string(options.deadline_seconds > 0 ? options.deadline_seconds
                                                              : default_deadline_seconds) +
                  " s]\n";
  }
  // Death by signal 9 gives status 137, as in a shell; result.signal tells it from a plain exit
  // with 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void sweep_address_space(const std::string& executable, const run_options& options,
                         const std::function<void(std::size_t limit, const run_result&)>& check) {
  constexpr std::size_t coarse = std::size_t{256} << 10, fine = std::size_t{4} << 10;
  constexpr std::size_t most = std::size_t{256} << 20;
  run_options o = options;
  o.deadline_seconds = 10;
  const auto run_under = [&](std::size_t limit) {
    o.address_space = limit;
    run_result r = run(executable, o);
    check(limit, r);
    return r.status;
  };
  // Under the tightest limits the system cannot even set up the process and
  // ends it during the exec: the sweep begins where the loader runs.
  std::size_t limit = coarse;
  // These probes are not passed to check. The limit that stops the loop is run again by the next
  // one, this time with check.
  for (; limit <= most; limit += coarse) {
    o.address_space = limit;
    if (run(executable, o).status == 127) break;
  }
  std::size_t last_loader_failure = 0, first_success = 0;
  for (; limit <= most && first_success == 0; limit += coarse) {
    const int status = run_under(limit);
    if (status == 127) last_loader_failure = limit;
    if (status == 0) first_success = limit;
  }
  if (first_success == 0) {
    check(most, {"", "[no run succeeded under any limit tried]", -1});
    return;
  }
  // The range between the last loader failure and the first success is run again in 4 KiB steps:
  // for 4096 and 5120 KiB, the limits are 4100, 4104 and so on up to 5116 KiB.
  for (std::size_t limit = last_loader_failure + fine; limit < first_success; limit += fine) {
    run_under(limit);
  }
}

}  // namespace file_scanner::testing
