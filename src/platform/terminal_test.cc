// The line of code read from a terminal: editing as the terminal would do it,
// and the built program on a pseudo-terminal, with pastes of any length.
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(Terminal, LineModeAndPaste) {
  GTEST_SKIP() << "terminals (termios, pseudo-terminals) are POSIX's; the Windows console's "
                  "paste is tested in console_editor_test.cc";
}
#else
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>  // openpty where there is no <pty.h>
#endif
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "support/dialogue_text.h"
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"
#include "support/terminal_session.h"

namespace file_scanner {
namespace {

using namespace testing;
using platform::line_editor;
namespace fs = std::filesystem;

// The settings a new terminal has.
termios usual_settings() {
  termios t{};
  t.c_iflag = ICRNL | IXON;
#ifdef IUTF8
  t.c_iflag |= IUTF8;
#endif
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1c;
  t.c_cc[VERASE] = 0x7f;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VSUSP] = 0x1a;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VLNEXT] = 0x16;
  t.c_cc[VMIN] = 1;
  return t;
}

using state = line_editor::state;

TEST(LineEditor, EditsAsTheTerminalWould) {
  const struct {
    const char* name;
    std::string typed;
    std::string line;
    std::string echo;
    state end = state::line_ended;
    std::size_t taken = std::string::npos;  // all of it
    std::function<void(termios&)> change = [](termios&) {};
    std::string delivered = "";
  } cases[] = {
      {"a line", "324\nC\n", "324", "324\n", state::line_ended, 4},
      {"erase", "32X\1774\n", "324", "32X\b \b4\n"},
      {"erase on an empty line", "\177\1771\n", "1", "1\n"},
      {"kill", "abc\02512\n", "12", "abc\b \b\b \b\b \b12\n"},
      {"kill without ECHOKE", "abc\02512\n", "12", "abc^U\n12\n", state::line_ended,
       std::string::npos, [](termios& t) { t.c_lflag &= ~ECHOKE; }},
      {"word erase", "one two  \0273\n", "one 3", "one two  \b \b\b \b\b \b\b \b\b \b3\n"},
      {"a word holds digits and underscores", "ab x_1\027\n", "ab ", "ab x_1\b \b\b \b\b \b\n"},
      {"a control character shows as two", "a\001\177\n", "a", "a^A\b \b\b \b\n"},
      {"a tab is erased to where it began", "ab\t\177\n", "ab", "ab\t\b\b\b\b\b\b\n"},
      {"a tab after a tab", "\tabc\t\177\n", "\tabc", "\tabc\t\b\b\b\b\b\n"},
#ifdef IUTF8  // where the system has no such flag, a byte is erased
      {"a UTF-8 character is erased whole", "a\xc3\xa9\177\n", "a", "a\xc3\xa9\b \b\n"},
      {"without IUTF8 a byte is erased", "a\xc3\xa9\177\n", "a\xc3", "a\xc3\xa9\b \b\n",
       state::line_ended, std::string::npos, [](termios& t) { t.c_iflag &= ~IUTF8; }},
#else
      {"a byte is erased", "a\xc3\xa9\177\n", "a\xc3", "a\xc3\xa9\b \b\n"},
#endif
      {"end of file on an empty line", "\004C\n", "", "", state::input_ended, 1},
      {"end of file in a line does nothing", "32\0044\n", "324", "324\n"},
      {"a second end of file ends the input", "32\004\004C\n", "32", "32", state::input_ended, 4},
      {"end of file after erasing back", "3\177\004", "", "3\b \b", state::input_ended},
      {"end of file after a delivered part", "\004", "32", "", state::input_ended,
       std::string::npos, [](termios&) {}, "32"},
      {"a delivered part can be erased", "\1774\n", "34", "\b \b4\n", state::line_ended,
       std::string::npos, [](termios&) {}, "32"},
      {"the terminal's own erase character", "32X\b4\177\n", "324\177", "32X\b \b4^?\n",
       state::line_ended, std::string::npos, [](termios& t) { t.c_cc[VERASE] = '\b'; }},
      {"no echo", "32X\1774\n", "324", "", state::line_ended, std::string::npos,
       [](termios& t) { t.c_lflag &= ~ECHO; }},
      {"no echo but the line break", "32\n", "32", "\n", state::line_ended, std::string::npos,
       [](termios& t) { t.c_lflag = (t.c_lflag & ~ECHO) | ECHONL; }},
      {"erase echoed as itself without ECHOE", "3X\177\n", "3", "3X^?\n", state::line_ended,
       std::string::npos, [](termios& t) { t.c_lflag &= ~ECHOE; }},
      {"literal next", "3\026\177\026\n\n", "3\177\n", "3^\b^?^\b\n\n"},
      {"without IEXTEN no word erase", "a b\027\n", "a b\027", "a b^W\n", state::line_ended,
       std::string::npos, [](termios& t) { t.c_lflag &= ~IEXTEN; }},
      {"reprint", "ab\022c\n", "abc", "ab^R\nabc\n"},
      {"an end of line character flushes", "32;\004C\n", "32;", "32;", state::input_ended, 4,
       [](termios& t) { t.c_cc[VEOL] = ';'; }},
      {"a disabled character is an ordinary one", std::string("a\0b\n", 4), std::string("a\0b", 3),
       "a^@b\n", state::line_ended, std::string::npos,
       [](termios& t) { t.c_cc[VKILL] = _POSIX_VDISABLE; }},
      {"a line not ended yet", "3242", "3242", "3242", state::typing},
  };
  for (const auto& c : cases) {
    termios settings = usual_settings();
    c.change(settings);
    // Fed whole, and one byte at a time as it is typed.
    for (const bool bytewise : {false, true}) {
      line_editor editor(settings, c.delivered.size());
      std::string line = c.delivered, echo;
      std::size_t taken = 0;
      const std::string_view typed = c.typed;
      if (bytewise) {
        while (taken < typed.size() && editor.current() == state::typing) {
          taken += editor.feed(typed.substr(taken, 1), line, echo);
        }
      } else {
        taken = editor.feed(typed, line, echo);
      }
      EXPECT_TRUE(same_text(line, c.line)) << c.name;
      EXPECT_EQ(echo, c.echo) << c.name;
      EXPECT_EQ(editor.current(), c.end) << c.name;
      EXPECT_EQ(taken, std::min(c.taken, typed.size())) << c.name;
    }
  }
}

// Bytes of every value, in an order no layer makes short.
std::string noise(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Answers the prompts up to the one for the code.
void reach_the_code_prompt(terminal_session& t) {
  t.wait_for(banner);
  t.type("4\n");
  t.wait_for(second_prompt);
  t.type("x\n");
  t.wait_for(third_prompt);
  t.type("4\n");
  t.wait_for(code_prompt);
}

void close_normally(terminal_session& t) {
  t.wait_for(closing_prompt);
  t.type("C\n");
  const int status = t.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Waits until the program reads with canonical mode off, or the time is up.
bool reading_noncanonically(const terminal_session& t) {
  for (int i = 0; i < 1000; ++i) {
    if (!(t.settings().c_lflag & ICANON)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TerminalPaste, LongCodesComeBackByteForByte) {
  const struct {
    const char* name;
    std::size_t file_size;
    std::size_t code_size;  // at least
    std::size_t piece;
  } cases[] = {
      {"a code past the canonical limit", 8'000, 20'000, 1'000},
      {"a code of a megabyte", 400'000, 1'000'000, 4'096},
      {"a code of a megabyte in small pieces", 400'000, 1'000'000, 256},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const std::string bytes = noise(c.file_size);
    const std::string code = layer3_of(bytes);
    ASSERT_GE(code.size(), c.code_size) << c.name;
    terminal_session t(dir.path());
    const termios before = t.settings();
    reach_the_code_prompt(t);
    t.type(code + "\n", c.piece);
    close_normally(t);
    EXPECT_TRUE(scratch_dir::read(dir.path() / "Original data.txt") == bytes) << c.name;
    // Every character was echoed, and the line break ended the line.
    EXPECT_NE(t.screen().find(code + "\r\n" + "ENTER C"), std::string::npos) << c.name;
    EXPECT_TRUE(same_settings(t.settings(), before)) << c.name;

    // The same code through a pipe makes the same file.
    fs::remove(dir.path() / "Original data.txt");
    const run_result piped = run_program({{}, "4\nx\n4\n" + code + "\nC\n", dir.path()});
    EXPECT_EQ(piped.status, 0) << c.name;
    EXPECT_TRUE(scratch_dir::read(dir.path() / "Original data.txt") == bytes) << c.name;
  }
}

TEST(TerminalPaste, TypingIsEditedAsTheTerminalWould) {
  const std::string hi = layer3_of("Hi");
  const std::string head = hi.substr(0, 2), rest = hi.substr(2);
  const struct {
    const char* name;
    std::string typed;
    std::string file;
    std::string shown;  // on the terminal after the prompt, with "\n" for its line breaks
    std::function<void(termios&)> change = [](termios&) {};
    bool answers_all = false;  // the input ends or answers the closing prompt too
  } cases[] = {
      {"backspace", head + "X\177" + rest + "\n", "Hi", head + "X\b \b" + rest + "\n"},
      {"kill", "999\025" + hi + "\n", "Hi", "999\b \b\b \b\b \b" + hi + "\n"},
      {"end of file in a line", head + "\004" + rest + "\n", "Hi", hi + "\n"},
      {"the terminal's own erase character", head + "X\b" + rest + "\n", "Hi",
       head + "X\b \b" + rest + "\n", [](termios& t) { t.c_cc[VERASE] = '\b'; }},
      {"end of file on an empty line", "\004", "", closing_prompt.substr(0, 7), [](termios&) {},
       true},
      {"the closing answer in the same paste", hi + "\nC\n", "Hi", hi + "\n", [](termios&) {},
       true},
      {"the end of input in the same paste", hi + "\n\004", "Hi", hi + "\n", [](termios&) {}, true},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    termios settings = usual_settings();
    cfsetspeed(&settings, B38400);
    c.change(settings);
    terminal_session t(dir.path(), settings);
    const termios before = t.settings();
    reach_the_code_prompt(t);
    t.type(c.typed);
    t.wait_for(c.shown);
    if (c.answers_all) {
      const int status = t.finish();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    } else {
      close_normally(t);
    }
    EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), c.file)) << c.name;
    EXPECT_TRUE(same_settings(t.settings(), before)) << c.name;
  }
}

struct signal_case {
  const char* name;
  int signal_number;
  bool typed = false;  // from the keyboard, not sent by another process
};

// The signal comes in the middle of a paste that the program reads with the
// terminal's echo and line editing off.
void a_signal_during_the_read(const signal_case& c) {
  const std::string code = layer3_of(noise(8'000));
  scratch_dir dir;
  terminal_session t(dir.path());
  const termios before = t.settings();
  reach_the_code_prompt(t);
  t.type(code.substr(0, 10'000));
  t.wait_for(code.substr(9'000, 1'000));
  ASSERT_TRUE(reading_noncanonically(t)) << c.name;
  if (c.typed) {
    t.type(
        std::string(1, static_cast<char>(before.c_cc[c.signal_number == SIGINT ? VINTR : VQUIT])));
  } else {
    ::kill(t.pid(), c.signal_number);
  }
  const int status = t.finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
      << c.name << ": " << status;
  EXPECT_TRUE(same_settings(t.settings(), before)) << c.name;
  EXPECT_FALSE(fs::exists(dir.path() / "Original data.txt")) << c.name;
}

TEST(TerminalPaste, ASignalDuringTheReadRestoresTheTerminal) {
  const signal_case cases[] = {
      {"interrupt typed", SIGINT, true},
      {"quit typed", SIGQUIT, true},
      {"terminate", SIGTERM},
      {"hang up", SIGHUP},
      // Every other signal that ends a process by default.
      {"user signal 1", SIGUSR1},
      {"user signal 2", SIGUSR2},
      {"alarm", SIGALRM},
      {"virtual alarm", SIGVTALRM},
      {"profiling alarm", SIGPROF},
      {"processor time limit", SIGXCPU},
      {"abort", SIGABRT},
      {"bad system call", SIGSYS},
      {"trap", SIGTRAP},
#ifdef SIGPOLL
      {"pollable event", SIGPOLL},
#endif
#ifdef SIGPWR
      {"power failure", SIGPWR},
#endif
#ifdef SIGSTKFLT
      {"stack fault", SIGSTKFLT},
#endif
      {"first real-time signal", SIGRTMIN},
  };
  for (const auto& c : cases) a_signal_during_the_read(c);
}

TEST(TerminalPaste, TheLastRealTimeSignalDuringTheReadRestoresTheTerminal) {
  // qemu-user keeps the system's last real-time signals for itself, and
  // never delivers the program's own last ones.
  if (emulated) GTEST_SKIP() << "qemu-user does not deliver the last real-time signal";
  a_signal_during_the_read({"last real-time signal", SIGRTMAX});
}

// A signal the program was started to ignore, as nohup ignores the hang-up,
// stays ignored during the read: the paste goes on.
TEST(TerminalPaste, AnIgnoredSignalStaysIgnoredDuringTheRead) {
  const std::string bytes = noise(8'000);
  const std::string code = layer3_of(bytes);
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    scratch_dir dir;
    terminal_session t(dir.path(), std::nullopt, std::nullopt, {signal_number});
    const termios before = t.settings();
    reach_the_code_prompt(t);
    t.type(code.substr(0, 10'000));
    t.wait_for(code.substr(9'000, 1'000));
    ASSERT_TRUE(reading_noncanonically(t));
    ::kill(t.pid(), signal_number);
    t.type(code.substr(10'000) + "\n");
    close_normally(t);
    EXPECT_TRUE(scratch_dir::read(dir.path() / "Original data.txt") == bytes);
    EXPECT_TRUE(same_settings(t.settings(), before));
  }
}

// What a terminal's master end holds to be read, its line ends as the
// program wrote them.
std::string shown_on(int master) {
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Output to a file, or to another terminal: the echo stays on the terminal
// that is typed on.
TEST(TerminalPaste, TheEchoGoesToTheTerminalWhenOutputGoesElsewhere) {
  for (const bool other_terminal : {false, true}) {
    scratch_dir dir;
    const std::string code = layer3_of(noise(8'000));
    int other_master = -1, other_slave = -1;
    fs::path out = dir.path() / "out.txt";
    if (other_terminal) {
      ASSERT_EQ(::openpty(&other_master, &other_slave, nullptr, nullptr, nullptr), 0);
      out = ::ttyname(other_slave);
    }
    terminal_session t(dir.path(), std::nullopt, out);
    const termios before = t.settings();
    // Short answers can be typed ahead; the code waits for the read.
    t.type("4\nx\n4\n");
    ASSERT_TRUE(reading_noncanonically(t));
    t.type(code + "\n");
    t.wait_for(code + "\n");
    t.type("C\n");
    const int status = t.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(same_text(other_terminal ? shown_on(other_master) : scratch_dir::read(out),
                          banner + summary(0) + second_prompt + encrypted("") + third_prompt +
                              code_prompt + closing_prompt))
        << "another terminal: " << other_terminal;
    EXPECT_TRUE(same_settings(t.settings(), before));
    if (other_terminal) {
      ::close(other_master);
      ::close(other_slave);
    }
  }
}

// The state letter of a process, as /proc shows it.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t at = text.rfind(')');
  return at == std::string::npos || at + 2 >= text.size() ? '?' : text[at + 2];
}

TEST(TerminalPaste, AStopRestoresTheTerminalUntilTheReadGoesOn) {
  scratch_dir dir;
  const std::string bytes = noise(8'000);
  const std::string code = layer3_of(bytes);
  terminal_session t(dir.path());
  const termios before = t.settings();
  reach_the_code_prompt(t);
  t.type(code.substr(0, 10'000));
  t.wait_for(code.substr(9'000, 1'000));
  ASSERT_TRUE(reading_noncanonically(t));

  t.type(std::string(1, static_cast<char>(before.c_cc[VSUSP])));
  for (int i = 0; i < 1000 && process_state(t.pid()) != 'T'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(process_state(t.pid()), 'T');
  EXPECT_TRUE(same_settings(t.settings(), before));

  ::kill(t.pid(), SIGCONT);
  ASSERT_TRUE(reading_noncanonically(t));
  t.type(code.substr(10'000) + "\n");
  close_normally(t);
  EXPECT_TRUE(scratch_dir::read(dir.path() / "Original data.txt") == bytes);
  EXPECT_TRUE(same_settings(t.settings(), before));
}

// A session leader, as under `ssh -t`, has no parent in its session that
// could continue it, and a stop from the terminal does not stop it: the read
// goes on at once, with its own settings again, and the paste typed after
// the stop arrives whole.
TEST(TerminalPaste, AStopThatCannotStopTheProgramLeavesTheReadAsItWas) {
  // qemu-user carries out a stop signal's default action with SIGSTOP, which
  // stops even a process group that has no parent in its session.
  if (emulated) GTEST_SKIP() << "qemu-user stops a session leader for a stop from the terminal";
  scratch_dir dir;
  const std::string bytes = noise(9'300);
  const std::string code = layer3_of(bytes);
  terminal_session t(dir.path(), std::nullopt, std::nullopt, {}, true);
  const termios before = t.settings();
  reach_the_code_prompt(t);
  t.type(code.substr(0, 10'000));
  t.wait_for(code.substr(9'000, 1'000));
  ASSERT_TRUE(reading_noncanonically(t));

  t.type(std::string(1, static_cast<char>(before.c_cc[VSUSP])));
  // The stop's handler has run by then, the program never stopping.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(process_state(t.pid()), 'T');
  EXPECT_FALSE(t.settings().c_lflag & ICANON) << "the terminal was left with line editing on";
  t.type(code.substr(10'000) + "\n");
  close_normally(t);
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), bytes));
  EXPECT_TRUE(same_settings(t.settings(), before));
}

// A terminal hung up halfway through a paste, by a program that ignores the
// hang-up signal as nohup leaves it: the read fails, and no reconstruction
// is made of the part that came.
TEST(TerminalPaste, AHangUpDuringThePasteIsAReadError) {
  scratch_dir dir;
  const std::string code = layer3_of(noise(3'000));
  terminal_session t(dir.path(), std::nullopt, std::nullopt, {SIGHUP});
  reach_the_code_prompt(t);
  t.type(code.substr(0, 5'000));
  t.wait_for(code.substr(4'000, 1'000));
  ASSERT_TRUE(reading_noncanonically(t));
  t.hang_up();
  const int status = t.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "Original data.txt")));
}

}  // namespace
}  // namespace file_scanner
#endif
