// The descriptor loops under what a blocked call can meet: a signal whose
// handler does not restart the call, and a descriptor left non-blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/io.h"
#include "support/process.h"
#include "support/scratch.h"

namespace file_scanner::platform {
namespace {

// A handler installed without SA_RESTART, as a library or a harness might:
// every blocking call it interrupts fails with EINTR.
class interrupting_signal {
 public:
  interrupting_signal() {
    struct sigaction action {};
    action.sa_handler = [](int) { ++caught; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~interrupting_signal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

  // Signals `thread` every few milliseconds until `enough` signals have been
  // caught, then runs `then`.
  template <typename Then>
  static std::thread pester(pthread_t thread, int enough, Then then) {
    return std::thread([=] {
      caught = 0;
      while (caught < enough) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::pthread_kill(thread, SIGUSR1);
      }
      then();
    });
  }

  static inline std::atomic<int> caught{0};

 private:
  struct sigaction previous_ {};
};

struct pipe_ends {
  int read = -1, write = -1;
  pipe_ends() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~pipe_ends() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

TEST(Platform, AnInterruptedReadIsMadeAgain) {
  const interrupting_signal signal;
  pipe_ends p;
  ASSERT_GE(p.read, 0);
  // The reader waits on an empty pipe through many signals; only then does
  // the data come.
  std::thread writer = interrupting_signal::pester(
      ::pthread_self(), 20, [&] { EXPECT_EQ(::write(p.write, "late", 4), 4); });
  char data[16];
  const read_result r = read_some(p.read, data, sizeof data);
  writer.join();
  EXPECT_EQ(r.error, 0) << error_text(r.error);
  EXPECT_EQ(std::string(data, r.size), "late");
}

TEST(Platform, AnInterruptedWriteGoesOnWhereItStopped) {
  const interrupting_signal signal;
  pipe_ends p;
  ASSERT_GE(p.read, 0);
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);
  // Nothing is read while the signals come, so the writer waits on a full
  // pipe when they interrupt it.
  std::string got;
  std::thread reader = interrupting_signal::pester(::pthread_self(), 20, [&] {
    char buffer[1 << 16];
    while (got.size() < text.size()) {
      const ssize_t n = ::read(p.read, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const int error = write_all(
      p.write, {std::string_view(text).substr(0, 1000), std::string_view(text).substr(1000)});
  ::close(p.write);  // the reader's end of input, however far the writer got
  p.write = -1;
  reader.join();
  EXPECT_EQ(error, 0) << error_text(error);
  EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes came through";
}

TEST(Platform, ANonBlockingDescriptorIsWaitedFor) {
  pipe_ends p;
  ASSERT_GE(p.read, 0);
  ASSERT_EQ(::fcntl(p.read, F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(p.write, F_SETFL, O_NONBLOCK), 0);
  const std::string text(1 << 20, 'x');
  std::string got;
  int read_error = 0;
  // A reader that gives up closes its end, so that the writer fails at once
  // instead of waiting for it without end.
  ::signal(SIGPIPE, SIG_IGN);
  // The reader starts on an empty pipe, the writer fills it at once; each
  // has to wait for the other.
  std::thread reader([&] {
    char buffer[1 << 12];
    while (got.size() < text.size()) {
      const read_result r = read_some(p.read, buffer, sizeof buffer);
      read_error = r.error;
      if (r.error != 0 || r.size == 0) break;
      got.append(buffer, r.size);
      if (got.size() == sizeof buffer) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(p.read);
    p.read = -1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int error = write_all(p.write, text);
  ::close(p.write);
  p.write = -1;
  reader.join();
  EXPECT_EQ(error, 0) << error_text(error);
  EXPECT_EQ(read_error, 0) << error_text(read_error);
  EXPECT_EQ(got.size(), text.size());
}

// A pipe is widened as far as the system lets an unprivileged program, and
// what is said is what the pipe has; anything else is left alone.
TEST(Platform, APipeIsWidenedAndNothingElse) {
#ifndef F_GETPIPE_SZ
  GTEST_SKIP() << "pipes have no buffer size setting here";
#else
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int before = ::fcntl(ends[1], F_GETPIPE_SZ);
  const std::size_t widened = widen_pipe(ends[1]);
  EXPECT_EQ(widened, static_cast<std::size_t>(::fcntl(ends[1], F_GETPIPE_SZ)));
  EXPECT_GE(widened, static_cast<std::size_t>(before));
  // A process over its user's share of pipe memory is refused; root never is.
  std::FILE* limit = ::geteuid() == 0 ? std::fopen("/proc/sys/fs/pipe-max-size", "r") : nullptr;
  if (limit != nullptr) {
    std::size_t most = 0;
    if (std::fscanf(limit, "%zu", &most) == 1 && most > static_cast<std::size_t>(before)) {
      EXPECT_EQ(widened, most);
    }
    std::fclose(limit);
  }
  // Widened from either end: the read end has the same buffer.
  EXPECT_EQ(widen_pipe(ends[0]), widened);
  ::close(ends[0]);
  ::close(ends[1]);
  char name[] = "/tmp/file_scanner_widen.XXXXXX";
  const int regular = ::mkstemp(name);
  ASSERT_GE(regular, 0);
  EXPECT_EQ(widen_pipe(regular), 0u);
  ::close(regular);
  ::unlink(name);
#endif
}

#ifdef F_GETPIPE_SZ
// What the user nobody runs of the test below: the pipe is widened to
// 256 KiB while the user is within its share of pipe memory, then the share
// is spent on other pipes until a widening is refused.
void widen_over_the_share() {
  long share = 0;  // in pages
  if (std::FILE* soft = std::fopen("/proc/sys/fs/pipe-user-pages-soft", "r")) {
    if (std::fscanf(soft, "%ld", &share) != 1) share = 0;
    std::fclose(soft);
  }
  if (share <= 0) GTEST_SKIP() << "no share of pipe memory is set for a user";
  constexpr int present = 256 * 1024;
  int watched[2];
  ASSERT_EQ(::pipe(watched), 0);
  if (::fcntl(watched[1], F_SETPIPE_SZ, present) != present) {
    GTEST_SKIP() << "the user's share of pipe memory is spent already";
  }
  std::vector<int> spent;
  bool refused = false;
  const long most_pipes = share * ::sysconf(_SC_PAGESIZE) / present + 16;
  for (long i = 0; i < most_pipes && !refused; ++i) {
    int ends[2];
    if (::pipe(ends) != 0) break;
    spent.push_back(ends[0]);
    spent.push_back(ends[1]);
    refused = ::fcntl(ends[1], F_SETPIPE_SZ, present) < 0 && errno == EPERM;
  }
  if (refused) {
    EXPECT_EQ(widen_pipe(watched[1]), static_cast<std::size_t>(present));
    EXPECT_EQ(::fcntl(watched[0], F_GETPIPE_SZ), present);
  }
  for (const int fd : spent) ::close(fd);
  ::close(watched[0]);
  ::close(watched[1]);
  if (!refused) GTEST_SKIP() << "the system did not refuse a widening past the user's share";
}
#endif

// A widening that the system refuses leaves the pipe as wide as it was, and
// that is what is said. Root is never refused: the test runs again as the
// user nobody.
TEST(Platform, ARefusedWideningSaysThePipesPresentSize) {
#ifndef F_GETPIPE_SZ
  GTEST_SKIP() << "pipes have no buffer size setting here";
#else
  if (::geteuid() != 0) {
    widen_over_the_share();
    return;
  }
  if (const std::string why = testing::cannot_keep_a_user_out(); !why.empty()) GTEST_SKIP() << why;
  testing::run_options options;
  options.arguments = {"--gtest_filter=Platform.ARefusedWideningSaysThePipesPresentSize"};
  options.unprivileged = true;
  const testing::run_result r = testing::run(testing::test_binary(), options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  if (const auto skipped = r.out.find("Skipped\n"); skipped != std::string::npos) {
    GTEST_SKIP() << "as nobody: " << r.out.substr(skipped);
  }
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
#endif
}

// The wait on a non-blocking descriptor meets the signals too: each one
// ends the wait, which is made again.
TEST(Platform, AnInterruptedWaitOnANonBlockingDescriptorIsMadeAgain) {
  const interrupting_signal signal;
  {
    pipe_ends p;
    ASSERT_GE(p.read, 0);
    ASSERT_EQ(::fcntl(p.read, F_SETFL, O_NONBLOCK), 0);
    std::thread writer = interrupting_signal::pester(
        ::pthread_self(), 20, [&] { EXPECT_EQ(::write(p.write, "late", 4), 4); });
    char data[16];
    const read_result r = read_some(p.read, data, sizeof data);
    writer.join();
    EXPECT_EQ(r.error, 0) << "read: " << error_text(r.error);
    EXPECT_EQ(std::string(data, r.size), "late");
  }
  {
    pipe_ends p;
    ASSERT_GE(p.read, 0);
    ASSERT_EQ(::fcntl(p.write, F_SETFL, O_NONBLOCK), 0);
    const std::string text(1 << 20, 'w');
    std::size_t got = 0;
    // Nothing is read while the signals come: the writer waits on a full pipe.
    std::thread reader = interrupting_signal::pester(::pthread_self(), 20, [&] {
      char buffer[1 << 16];
      for (ssize_t n; got < text.size() && (n = ::read(p.read, buffer, sizeof buffer)) > 0;) {
        got += static_cast<std::size_t>(n);
      }
    });
    const int error = write_all(p.write, text);
    ::close(p.write);
    p.write = -1;
    reader.join();
    EXPECT_EQ(error, 0) << "write: " << error_text(error);
    EXPECT_EQ(got, text.size());
  }
}

void own_handler(int) {}

using handler = void (*)(int);
handler handler_of(int signal_number) {
  struct sigaction now {};
  ::sigaction(signal_number, nullptr, &now);
  return now.sa_handler;
}

// While a new file is written, a signal that would end the process is taken
// over, and one with a handler of the program's own keeps it; once the new
// file takes the name or is removed, every signal is as it was.
TEST(Platform, TheSignalsAreAsTheyWereAfterAReplacement) {
  const testing::scratch_dir dir;
  const std::string path = (dir.path() / "replaced").string();
  struct sigaction by_default {
  }, own{}, term_before{}, usr1_before{};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  own.sa_handler = own_handler;
  sigemptyset(&own.sa_mask);
  ::sigaction(SIGTERM, &by_default, &term_before);
  ::sigaction(SIGUSR1, &own, &usr1_before);
  sigset_t mask_before, mask_after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  for (const bool takes_the_name : {true, false}) {
    {
      replacement r;
      ASSERT_EQ(begin_replacement(path, r), 0);
      EXPECT_NE(handler_of(SIGTERM), SIG_DFL) << "while it writes";
      EXPECT_EQ(handler_of(SIGUSR1), own_handler) << "while it writes";
      if (takes_the_name) {
        EXPECT_EQ(finish_replacement(r), 0);
      }
    }
    EXPECT_EQ(handler_of(SIGTERM), SIG_DFL) << takes_the_name;
    EXPECT_EQ(handler_of(SIGUSR1), own_handler) << takes_the_name;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    for (int s = 1; s < NSIG; ++s) {
      EXPECT_EQ(sigismember(&mask_after, s), sigismember(&mask_before, s))
          << takes_the_name << ": " << ::strsignal(s);
    }
  }
  ::sigaction(SIGTERM, &term_before, nullptr);
  ::sigaction(SIGUSR1, &usr1_before, nullptr);
}

}  // namespace
}  // namespace file_scanner::platform
