// Runs a program with its standard streams on pipes that the test drives step
// by step, as a script or another program would: answers written one at a
// time, output awaited with a deadline, so a prompt that never comes fails
// in seconds rather than hanging the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace file_scanner::testing {

class pipe_session {
 public:
  struct options {
    std::vector<std::string> arguments;  // after the program's name
    std::filesystem::path cwd;           // empty: the test's own
    bool nonblocking_output = false;     // standard output left non-blocking
  };

  pipe_session(const std::string& executable, const options& o);
  ~pipe_session();
  pipe_session(const pipe_session&) = delete;
  pipe_session& operator=(const pipe_session&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  // The test's ends of the program's standard input and output pipes, while
  // they are open; -1 after.
  int input_end() const { return in_; }
  int output_end() const { return out_fd_; }

  // Writes to the program's standard input, reading its output meanwhile.
  void send(std::string_view text);
  // Ends the program's standard input once what was sent has gone in.
  void close_input();
  // Waits until standard output shows `text` after what the last wait found;
  // false when the deadline passes first.
  bool wait_for(std::string_view text,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Reads nothing until the program waits on a full output pipe or has
  // ended; false when the deadline passes first.
  bool wait_blocked_on_output(std::chrono::milliseconds deadline = std::chrono::seconds(10));

  // Waits until the program has ended, its standard input left open; false
  // when the deadline passes first.
  bool wait_for_end(std::chrono::milliseconds deadline = std::chrono::seconds(10));

  // Stops the program (SIGSTOP) and waits until it is stopped; continues it.
  void stop();
  void resume();

  // Closes standard input, reads all the output and waits for the end of the
  // program; at the deadline the program is killed and the test fails.
  run_result finish(std::chrono::milliseconds deadline = std::chrono::seconds(60));

 private:
  // Moves pending input and output until `done` holds, both outputs have
  // ended, or the deadline passes; true when `done` held.
  template <typename Done>
  bool pump(std::chrono::steady_clock::time_point until, Done done);
  bool reap(bool wait);

  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string pending_;
  bool close_after_pending_ = false;
  std::string out_, err_;
  std::size_t seen_ = 0;
  bool reading_ = true;
  int status_ = -1;
};

}  // namespace file_scanner::testing
