// What the POSIX platform files share about signals that end the process:
// which signals do, and how a handler that has put things right lets the
// signal end the process as it would have.
#pragma once

#include <signal.h>

namespace file_scanner::platform {

// What a signal does to a process that has said nothing of it.
enum class by_default { ends, stops, continues, nothing };

inline by_default default_action(int signal_number) {
  switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:  // neither can be caught
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
    case SIGTTIN:  // stops only a read or write from the background
    case SIGTTOU:
#ifdef SIGINFO
    case SIGINFO:
#endif
      return by_default::nothing;
    case SIGTSTP:
      return by_default::stops;
    case SIGCONT:
      return by_default::continues;
    default:
      return by_default::ends;
  }
}

inline void set_default(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// From a handler of a signal that ends the process: the signal does what it
// would have done, so the process ends of it and its parent sees which.
inline void end_by(int signal_number) {
  set_default(signal_number);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal_number);
  ::raise(signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
}

// A signal that the process was started to ignore stays ignored, and one
// that has a handler (a sanitizer's, or the program's own) keeps it.
inline bool left_alone(const struct sigaction& previous) {
  return (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL;
}

}  // namespace file_scanner::platform
