// Runs the built program as its users meet it: a process with real standard
// input, output and exit status.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace file_scanner::testing {

// Path of the built file_scanner.
std::string program();
// Path of the built layercode.
std::string layercode_program();

struct run_result {
  std::string out;
  std::string err;
  int status = -1;         // exit status, or 128 + signal number
  int signal = 0;          // the signal that ended it; 0 when it exited
  bool timed_out = false;  // killed at its deadline
};

struct run_options {
  std::vector<std::string> arguments;      // after the program's name
  std::string input;                       // fed on standard input, then closed
  std::filesystem::path cwd;               // empty: the test's own
  bool unprivileged = false;               // run as user "nobody" through setpriv
  std::optional<std::string> stdout_path;  // write standard output to this file
  std::optional<std::string> stdin_path;   // read standard input from this path, not `input`
  std::size_t address_space = 0;           // limit on the child's address space; 0: none
  std::size_t file_size = 0;               // limit on the files the child writes; 0: none
  // The child is killed once it has run this long, so that a hang fails the
  // test in seconds; 0: the default below.
  unsigned deadline_seconds = 0;
  // Set in the child's environment, over what it inherits.
  std::vector<std::pair<std::string, std::string>> environment;
};

// The deadline of a run that names none: far more than any run of the suite
// takes, sanitizers included.
inline constexpr unsigned default_deadline_seconds = 60;

// True in the Windows build, for the cases that differ there.
#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// True when the program is built with a sanitizer, whose shadow memory makes
// an address-space limit meaningless.
bool sanitized();

// True when the programs are built for another processor and run through
// qemu-user. The emulator takes a program's limits on its address space for
// its own, and never passes them on to the system: they would bind the
// emulator as well.
#ifdef FILE_SCANNER_EMULATED
inline constexpr bool emulated = true;
#else
inline constexpr bool emulated = false;
#endif

// Why a limit on a program's address space means nothing here; empty when it
// holds. POSIX only.
inline std::string cannot_limit_address_space() {
  if (emulated) return "qemu-user keeps address-space limits from the system";
  if (sanitized()) return "a sanitizer's shadow memory defeats an address-space limit";
  return "";
}

// Path of the running test binary, for a test that runs others of its tests
// in a process of their own (POSIX).
std::string test_binary();

run_result run(const std::string& executable, const run_options& options);
inline run_result run_program(const run_options& options) {
  return run(program(), options);
}

inline run_result run_layercode(const run_options& options) {
  return run(layercode_program(), options);
}

// Runs the program under address-space limits from one too tight for the
// loader up to one it runs in, and hands each run to `check`: in steps of
// 256 KiB from the first limit the loader fails in (status 127; below it the
// system ends the process in its exec) until the first run that ends with
// status 0, then in steps of 4 KiB from the last loader failure to that
// first success. Each
// run has a deadline of a few seconds. POSIX only.
void sweep_address_space(const std::string& executable, const run_options& options,
                         const std::function<void(std::size_t limit, const run_result&)>& check);

// Sets a variable of this process's environment, which the programs it runs
// inherit; nullopt removes it.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// True when tests can run a command as an unprivileged user.
bool can_drop_privileges();
// Why a test of a file that its user may not read cannot run here; empty
// when it can.
std::string cannot_keep_a_user_out();

}  // namespace file_scanner::testing
