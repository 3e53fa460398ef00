// Runs the built program on a pseudo-terminal as a shell with job control
// would: in its own process group, in the foreground, with a parent in the
// same session. The test plays the user at the other end of the terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace file_scanner::testing {

class terminal_session {
 public:
  // Starts the program in `cwd`, on a terminal with the given settings or the
  // system's defaults; standard output goes to the terminal or to a file. The
  // `ignored` signals are ignored when the program starts, as nohup leaves
  // the hang-up signal; every other one has its default action. A
  // `session_leader` program leads the terminal's session itself, as a
  // program started by `ssh -t` does: its process group has no parent in the
  // session, and a stop from the terminal cannot stop it.
  explicit terminal_session(const std::filesystem::path& cwd,
                            const std::optional<termios>& settings = std::nullopt,
                            const std::optional<std::filesystem::path>& stdout_path = std::nullopt,
                            const std::vector<int>& ignored = {}, bool session_leader = false);
  ~terminal_session();
  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;

  pid_t pid() const { return program_; }
  // The terminal's settings now.
  termios settings() const;
  // Everything the terminal has shown so far.
  const std::string& screen() const { return screen_; }

  // The waits below give up with an exception once the terminal has stayed
  // as it is for ten seconds: nothing new shown, nothing more taken.

  // Waits until `text` has been shown after what the last wait found; the
  // line breaks in `text` are those the program writes, "\n".
  void wait_for(std::string_view text);
  // Types `bytes` in pieces of `piece` bytes, as a paste arrives, reading
  // what the terminal shows meanwhile.
  void type(std::string_view bytes, std::size_t piece = 4096);
  // Hangs the terminal up, as closing its window does: what the program
  // reads from it fails from then on, and nothing more is shown.
  void hang_up();
  // Waits until the program has ended and returns its wait status.
  int finish();
  // What has been typed and not read, once the program has ended: what the
  // next program on the terminal would read.
  std::string unread_input();

 private:
  // Reads what the terminal shows, waiting at most `milliseconds`; true when
  // something new came.
  bool read_screen(int milliseconds);

  int master_ = -1;
  int slave_ = -1;
  int status_pipe_ = -1;
  pid_t helper_ = -1;
  pid_t program_ = -1;
  std::optional<int> status_;
  std::string screen_;
  std::size_t seen_ = 0;
};

// True when both hold the same settings.
bool same_settings(const termios& a, const termios& b);

}  // namespace file_scanner::testing
