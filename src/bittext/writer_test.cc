#include "bittext/writer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "support/dialogue_text.h"
#ifndef _WIN32
#include "support/fault_shim.h"
#include "support/fifo_reader.h"
#endif
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(Writer, PacksRawBytesAndTruncates) {
  scratch_dir dir;
  workspace ws;
  ws.output_file_name = (dir.path() / "Original data.txt").string();
  const struct {
    std::string bits, bytes;
  } cases[] = {
      {"0100100001101001", "Hi"},
      {"0100", "\x40"},
      {"00001101000010100000110100001010", "\r\n\r\n"},
      {"", ""},
  };
  dir.write("Original data.txt", "an older and longer reconstruction");
  for (const auto& c : cases) {
    ASSERT_TRUE(write_reconstruction(ws, c.bits));
    EXPECT_TRUE(same_text(scratch_dir::read(ws.output_file_name), c.bytes)) << c.bits;
  }
}

TEST(Writer, ReportsAFileThatCannotBeCreated) {
  scratch_dir dir;
  workspace ws;
  ws.output_file_name = (dir.path() / "no such folder" / "Original data.txt").string();
  EXPECT_FALSE(write_reconstruction(ws, "01000001"));
}

// The reconstruction file is a pipe whose reader leaves after a few bytes:
// the write fails and says so, instead of the signal ending the run unheard.
TEST(Writer, AReaderThatGoesAwayIsAFailedWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in the file system";
#else
  scratch_dir dir;
  fifo_reader reader(dir.path() / "Original data.txt", 10);
  // Each 2 stands for the bits 00: a megabyte of zero bytes, far more than
  // the pipe holds.
  const std::string code(4 << 20, '2');
  const run_result r = run_program({{}, "x\nx\n4\n" + code + "\nC\n", dir.path()});
  EXPECT_TRUE(same_text(reader.got(), std::string(10, '\0')));
  EXPECT_TRUE(same_text(
      r.out, banner + summary(0) + second_prompt + encrypted("") + third_prompt + code_prompt));
  EXPECT_EQ(r.err, "Cannot write \"Original data.txt\": Broken pipe\n");
  EXPECT_EQ(r.status, 1);
#endif
}

#ifndef _WIN32

const std::vector<std::string> only_the_reconstruction{"Original data.txt"};

// Bytes of their own for each seed, several of the writer's blocks long.
std::string some_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The answers that decode `bytes` into the folder the program runs in.
std::string decode_answers(std::string_view bytes) {
  return "x\nx\n4\n" + layer3_of(bytes) + "\nC\n";
}

// A run that writes its reconstruction in `cwd` and stops before its second
// write there, until resume(); meanwhile the test looks at the folder, runs
// other programs or kills this one.
class paused_writer {
 public:
  paused_writer(const fs::path& cwd, std::string_view bytes) : flag_(flags_.path() / "paused") {
    run_options options{{}, decode_answers(bytes), cwd};
    options.environment = with_fault_shim(
        {{"FAULT_PAUSE_PATH", "Original data.txt"}, {"FAULT_PAUSED", flag_.string()}});
    thread_ = std::thread([this, options] { result_ = run_program(options); });
  }
  ~paused_writer() {
    resume();
    if (thread_.joinable()) thread_.join();
  }

  // The process id once the run has paused; 0 if it never does.
  pid_t wait_for_pause() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream flag(flag_);
      long pid = 0;
      if (flag >> pid && pid > 0) return static_cast<pid_t>(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  void resume() { fs::remove(flag_); }
  run_result finish() {
    resume();
    thread_.join();
    return result_;
  }

 private:
  scratch_dir flags_;
  fs::path flag_;
  std::thread thread_;
  run_result result_;
};

const std::string older = "an older reconstruction";

// Halfway through the write, the name still holds the old file; a run that
// writes meanwhile and then the first one's end both leave one whole file.
TEST(Writer, TheNameHoldsTheOldFileOrAWholeNewOne) {
  scratch_dir dir;
  dir.write("Original data.txt", older);
  const std::string first = some_bytes(300000, 1), second = some_bytes(270000, 2);
  paused_writer writer(dir.path(), first);
  ASSERT_NE(writer.wait_for_pause(), 0) << "the first run never wrote";
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), older));
  // The new file is a hidden one beside it.
  const std::vector<std::string> names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".Original data.txt.", 0), 0u) << names[0];

  const run_result meanwhile = run_program({{}, decode_answers(second), dir.path()});
  EXPECT_EQ(meanwhile.status, 0) << meanwhile.err;
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), second));

  const run_result r = writer.finish();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), first));
  EXPECT_EQ(names_in(dir.path()), only_the_reconstruction);
}

TEST(Writer, ARunKilledHalfwayLeavesTheOldFile) {
  scratch_dir dir;
  dir.write("Original data.txt", older);
  paused_writer writer(dir.path(), some_bytes(300000, 3));
  const pid_t pid = writer.wait_for_pause();
  ASSERT_NE(pid, 0) << "the run never wrote";
  ::kill(pid, SIGKILL);
  const run_result r = writer.finish();
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), older));
}

// A run ended halfway by a signal that it may catch leaves the old file and
// nothing beside it, and still ends of that signal. One that the program
// ignores lets the run finish.
TEST(Writer, ARunEndedByASignalHalfwayLeavesOnlyTheOldFile) {
  const struct {
    int signal;
    bool ends;
  } cases[] = {
      {SIGINT, true},  {SIGTERM, true}, {SIGHUP, true},  {SIGQUIT, true},
      {SIGALRM, true}, {SIGUSR1, true}, {SIGUSR2, true}, {SIGPIPE, false},
  };
  // No core file of SIGQUIT's in the folder.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit no_core{0, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  for (const auto& c : cases) {
    const std::string name = ::strsignal(c.signal);
    // The signal's default action, as a shell gives it to a command, whatever
    // the tests were started with.
    struct sigaction by_default {
    }, before{};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(c.signal, &by_default, &before);
    {
      scratch_dir dir;
      dir.write("Original data.txt", older);
      const std::string bytes = some_bytes(300000, 10 + static_cast<unsigned>(c.signal));
      paused_writer writer(dir.path(), bytes);
      const pid_t pid = writer.wait_for_pause();
      ASSERT_NE(pid, 0) << name << ": the run never wrote";
      EXPECT_EQ(names_in(dir.path()).size(), 2u) << name << ": no new file while it writes";
      ::kill(pid, c.signal);
      const run_result r = writer.finish();
      EXPECT_EQ(r.signal, c.ends ? c.signal : 0) << name << ": " << r.err;
      EXPECT_EQ(r.status, c.ends ? 128 + c.signal : 0) << name << ": " << r.err;
      EXPECT_TRUE(
          same_text(scratch_dir::read(dir.path() / "Original data.txt"), c.ends ? older : bytes))
          << name;
      EXPECT_EQ(names_in(dir.path()), only_the_reconstruction) << name;
    }
    ::sigaction(c.signal, &before, nullptr);
  }
  ::setrlimit(RLIMIT_CORE, &core);
}

// A write that fails leaves the old file, and nothing beside it.
TEST(Writer, AFailedWriteLeavesTheOldFileAlone) {
  scratch_dir dir;
  dir.write("Original data.txt", older);
  run_options options{{}, decode_answers(some_bytes(300000, 4)), dir.path()};
  options.file_size = 100000;
  const run_result r = run_program(options);
  EXPECT_EQ(r.err, "Cannot write \"Original data.txt\": File too large\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), older));
  EXPECT_EQ(names_in(dir.path()), only_the_reconstruction);
}

// A write, a flush or the rename that fails leaves the old file, and nothing
// beside it; a file system that cannot flush on demand is no failure.
TEST(Writer, AFailureAtAnyStepLeavesTheOldFileAlone) {
  const std::string bytes = some_bytes(300000, 5);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> faults;
    std::string err;
  } cases[] = {
      {"one failed write among several",
       {{"FAULT_WRITE_PATH", "Original data.txt"}},
       "Cannot write \"Original data.txt\": " + std::string(std::strerror(EIO)) + "\n"},
      {"a failed flush",
       {{"FAULT_FSYNC_PATH", "Original data.txt"}, {"FAULT_FSYNC_ERROR", std::to_string(EIO)}},
       "Cannot write \"Original data.txt\": " + std::string(std::strerror(EIO)) + "\n"},
      {"a flush that the file system cannot make",
       {{"FAULT_FSYNC_PATH", "Original data.txt"}, {"FAULT_FSYNC_ERROR", std::to_string(EINVAL)}},
       ""},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("Original data.txt", older);
    run_options options{{}, decode_answers(bytes), dir.path()};
    options.environment = with_fault_shim(c.faults);
    const run_result r = run_program(options);
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;
    EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"),
                          c.err.empty() ? bytes : older))
        << c.what;
    EXPECT_EQ(names_in(dir.path()), only_the_reconstruction) << c.what;
  }
}

// A folder put in the name's place while the run writes: the new file cannot
// take the name, and is removed.
TEST(Writer, ANameThatCannotBeReplacedIsAFailedWrite) {
  scratch_dir dir;
  dir.write("Original data.txt", older);
  paused_writer writer(dir.path(), some_bytes(300000, 6));
  ASSERT_NE(writer.wait_for_pause(), 0) << "the run never wrote";
  fs::remove(dir.path() / "Original data.txt");
  dir.write("Original data.txt/inside", "");
  const run_result r = writer.finish();
  EXPECT_EQ(r.err, "Cannot write \"Original data.txt\": Is a directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(names_in(dir.path()), only_the_reconstruction);
  EXPECT_EQ(names_in(dir.path() / "Original data.txt"), std::vector<std::string>{"inside"});
}

TEST(Writer, AnExistingFileKeepsItsPermissions) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const struct {
    const char* name;
    std::optional<fs::perms> before;
    fs::perms after;
  } cases[] = {
      {"owner only", fs::perms(0600), fs::perms(0600)},
      {"group may read", fs::perms(0640), fs::perms(0640)},
      {"everyone may write", fs::perms(0666), fs::perms(0666)},
      {"no file yet: the process's mask", std::nullopt, fs::perms(0666 & ~mask)},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const fs::path file = dir.path() / "Original data.txt";
    if (c.before) {
      dir.write("Original data.txt", older);
      fs::permissions(file, *c.before);
    }
    const run_result r = run_program({{}, decode_answers("Hi"), dir.path()});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(same_text(scratch_dir::read(file), "Hi")) << c.name;
    EXPECT_EQ(fs::status(file).permissions(), c.after) << c.name;
  }
  // Where the run may give a file away, as root may, the owner stays too.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  scratch_dir dir;
  const fs::path file = dir.write("Original data.txt", older);
  ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::permissions(file, fs::perms(06640));
  const run_result r = run_program({{}, decode_answers("Hi"), dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "no set-user or set-group bit on the new bytes";
}

// The name is replaced: no file that it leads to, or shares its bytes with,
// changes.
TEST(Writer, NoOtherFileIsWritten) {
  const struct {
    const char* name;
    void (*make)(const fs::path& dir);
  } cases[] = {
      {"a link to a file",
       [](const fs::path& d) {
         std::ofstream(d / "victim") << older;
         fs::create_symlink("victim", d / "Original data.txt");
       }},
      {"a dangling link",
       [](const fs::path& d) { fs::create_symlink("missing", d / "Original data.txt"); }},
      {"a link to itself",
       [](const fs::path& d) { fs::create_symlink("Original data.txt", d / "Original data.txt"); }},
      {"a hard link",
       [](const fs::path& d) {
         std::ofstream(d / "victim") << older;
         fs::create_hard_link(d / "victim", d / "Original data.txt");
       }},
      {"a link to a full device",
       [](const fs::path& d) { fs::create_symlink("/dev/full", d / "Original data.txt"); }},
  };
  // A link's own permissions are no file's: the new file gets a new one's.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const auto& c : cases) {
    scratch_dir dir;
    c.make(dir.path());
    const fs::path file = dir.path() / "Original data.txt";
    const run_result r = run_program({{}, decode_answers("Hi"), dir.path()});
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.name;
    EXPECT_TRUE(same_text(scratch_dir::read(file), "Hi")) << c.name;
    EXPECT_EQ(fs::hard_link_count(file), 1u) << c.name;
    EXPECT_EQ(fs::symlink_status(file).permissions(), fs::perms(0666 & ~mask)) << c.name;
    if (fs::exists(dir.path() / "victim")) {
      EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "victim"), older)) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "missing")) << c.name;
  }
}

// A folder where the user may make no file: the file there is written in
// place when the user may write it, and is otherwise left as it was. A file
// that the user may not write is not replaced in a folder that would take a
// new one.
TEST(Writer, AFolderThatTakesNoNewFile) {
  if (const std::string why = cannot_keep_a_user_out(); !why.empty()) GTEST_SKIP() << why;
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const struct {
    const char* name;
    bool file_is_theirs;
    std::optional<std::string> before;
    std::string err;
    std::optional<std::string> after;
    fs::perms folder = fs::perms(0755), file = fs::perms(0644);
  } cases[] = {
      {"their own file", true, older, "", "Hi"},
      {"another's file", false, older, "Cannot write \"Original data.txt\": Permission denied\n",
       older},
      {"no file", false, std::nullopt, "Cannot write \"Original data.txt\": Permission denied\n",
       std::nullopt},
      {"their read-only file in a folder open to all", true, older,
       "Cannot write \"Original data.txt\": Permission denied\n", older, fs::perms(01777),
       fs::perms(0444)},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    fs::permissions(dir.path(), c.folder);
    const fs::path file = dir.path() / "Original data.txt";
    if (c.before) {
      dir.write("Original data.txt", *c.before);
      fs::permissions(file, c.file);
      if (c.file_is_theirs) {
        ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
    }
    run_options options{{}, decode_answers("Hi"), dir.path()};
    options.unprivileged = true;
    const run_result r = run_program(options);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.name;
    if (c.after) {
      EXPECT_TRUE(same_text(scratch_dir::read(file), *c.after)) << c.name;
      EXPECT_EQ(names_in(dir.path()), only_the_reconstruction) << c.name;
    } else {
      EXPECT_TRUE(names_in(dir.path()).empty()) << c.name;
    }
  }
}

#endif

}  // namespace
}  // namespace file_scanner
