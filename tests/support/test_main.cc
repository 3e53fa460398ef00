// The main of every test binary: GoogleTest's, with a watchdog that gives
// each test a deadline. A test that runs inside the test process and hangs
// would otherwise hold the whole binary until ctest's limit, and say nothing
// of which test it was; the watchdog names it and ends the process with a
// failure once the test has run for longer than the deadline.
//
// The deadline is 60 seconds, or the number of seconds that
// FILE_SCANNER_TEST_DEADLINE gives (for a slow emulator or a debugger).
// WASI has no threads, and there the suite runs without one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#if !defined(__wasi__)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace {

#if !defined(__wasi__)

std::chrono::seconds deadline() {
  const char* given = std::getenv("FILE_SCANNER_TEST_DEADLINE");
  if (given != nullptr) {
    char* end = nullptr;
    const long seconds = std::strtol(given, &end, 10);
    if (end != given && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(60);
}

// Watches one test at a time. The thread allocates nothing while it waits,
// so that a test that forks and goes on without exec finds no lock of the
// allocator held by it. It is never stopped, and its state never destroyed:
// a child that a test forks and that ends by exit() runs the destructors of
// a process without the thread.
class watchdog {
 public:
  explicit watchdog(std::chrono::seconds limit) : limit_(limit) {
    std::thread([this] { watch(); }).detach();
  }

  void started(const ::testing::TestInfo& test) {
    {
      const std::lock_guard<std::mutex> held(mutex_);
      suite_ = test.test_suite_name();
      name_ = test.name();
      started_ = std::chrono::steady_clock::now();
      ++number_;
    }
    changed_.notify_one();
  }

  void ended() {
    {
      const std::lock_guard<std::mutex> held(mutex_);
      suite_ = nullptr;
      ++number_;
    }
    changed_.notify_one();
  }

 private:
  [[noreturn]] void watch() {
    std::unique_lock<std::mutex> held(mutex_);
    for (;;) {
      if (suite_ == nullptr) {
        changed_.wait(held);
        continue;
      }
      const unsigned long watched = number_;
      if (changed_.wait_until(held, started_ + limit_, [&] { return number_ != watched; })) {
        continue;
      }
      // GoogleTest's own output goes to standard output: what is there so
      // far goes first, so that the line below follows the test's name.
      std::fflush(stdout);
      std::fprintf(stderr,
                   "[ WATCHDOG ] %s.%s has run for %lld s, past its deadline: the test binary "
                   "is stopped\n",
                   suite_, name_, static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* suite_ = nullptr;  // null between tests
  const char* name_ = nullptr;
  std::chrono::steady_clock::time_point started_;
  unsigned long number_ = 0;  // counts starts and ends
};

// What GoogleTest tells its listeners, passed on to the watchdog.
class deadlines final : public ::testing::EmptyTestEventListener {
 public:
  explicit deadlines(watchdog& dog) : dog_(dog) {}
  void OnTestStart(const ::testing::TestInfo& test) override { dog_.started(test); }
  void OnTestEnd(const ::testing::TestInfo&) override { dog_.ended(); }

 private:
  watchdog& dog_;
};

#endif

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#if !defined(__wasi__)
  // The watchdog's thread is there in every test: a death test's child is
  // the binary started anew rather than a fork of a threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Listing the tests runs none, and needs no watchdog.
  if (!::testing::GTEST_FLAG(list_tests)) {
    static watchdog* const dog = new watchdog(deadline());
    ::testing::UnitTest::GetInstance()->listeners().Append(new deadlines(*dog));
  }
#endif
  return RUN_ALL_TESTS();
}
