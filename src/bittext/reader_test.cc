#include "bittext/reader.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "support/dialogue_text.h"
#ifndef _WIN32
#include "support/pipe_session.h"
#endif
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(Reader, GivesTheBitTextOfTheRawBytes) {
  scratch_dir dir;
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Sizes around the reader's block size, so a block boundary falls inside.
  const std::string big = [&] {
    std::string s;
    while (s.size() < (1u << 18) + 3) s += all;
    return s;
  }();
  const struct {
    std::string bytes;
  } cases[] = {{""}, {"Hi"}, {"a\r\nb\r\n"}, {std::string("\0\0\x7f\x80\xff", 5)}, {all}, {big}};
  for (const auto& c : cases) {
    const std::string path = dir.write("in.txt", c.bytes).string();
    workspace ws;
    ws.work_text = "left over";
    ASSERT_TRUE(append_bit_text(ws, path));
    // Eight characters for each byte, bit 7 first.
    std::string expected;
    for (const unsigned char byte : c.bytes) {
      for (int bit = 7; bit >= 0; --bit) expected += (byte >> bit & 1) ? '1' : '0';
    }
    ASSERT_EQ(ws.work_text.size(), 8 * c.bytes.size());
    ASSERT_TRUE(same_text(ws.work_text, expected));
  }
}

TEST(Reader, AFileThatCannotBeOpenedLeavesAnEmptyText) {
  scratch_dir dir;
  workspace ws;
  ws.work_text = "left over";
  EXPECT_FALSE(append_bit_text(ws, (dir.path() / "missing.txt").string()));
  EXPECT_TRUE(same_text(ws.work_text, ""));
}

// The scan sees a regular file, but by the time it is opened the name may
// stand for a pipe: one that no one writes to, or one whose writer has put
// bytes in and keeps it open. Neither is the file the scan saw: it cannot be
// opened, and that is found without a wait for a writer.
TEST(Reader, APipeCannotBeOpenedWithOrWithoutAWriter) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system";
#else
  for (const bool writer : {false, true}) {
    scratch_dir dir;
    const std::string path = (dir.path() / "pipe.txt").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Open for both directions, so that the open does not wait for a reader.
    int held = -1;
    if (writer) {
      held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::write(held, "Hi", 2), 2);
    }
    workspace ws;
    ws.work_text = "left over";
    // Read beside the test, so that a reader that waits for a writer fails in
    // seconds; a writer that comes and goes, or goes, then lets it go on.
    std::future<read_outcome> read =
        std::async(std::launch::async, [&] { return append_bit_text(ws, path); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the reader waits for a writer, writer " << writer;
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      if (held >= 0) ::close(held);
      held = -1;
    }
    EXPECT_EQ(read.get().how, read_outcome::end::cannot_open) << "writer " << writer;
    EXPECT_TRUE(same_text(ws.work_text, "")) << "writer " << writer;
    if (held >= 0) ::close(held);
  }
#endif
}

TEST(Reader, AFolderCannotBeOpened) {
  scratch_dir dir;
  workspace ws;
  ws.work_text = "left over";
  EXPECT_EQ(append_bit_text(ws, dir.path().string()).how, read_outcome::end::cannot_open);
  EXPECT_TRUE(same_text(ws.work_text, ""));
}

TEST(Reader, AReadErrorIsNotTheEndOfTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /proc/self/mem, whose reads fail";
#else
  // Memory at address 0 is never mapped, so the first read fails with EIO.
  if (::access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem here";
  workspace ws;
  const read_outcome r = append_bit_text(ws, "/proc/self/mem");
  EXPECT_EQ(r.how, read_outcome::end::read_error);
  EXPECT_EQ(r.error, EIO);
#endif
}

#ifndef _WIN32
// The layer-2 text that a run with the answers 1, 2, 5 shows, or nullopt when
// the run did not get that far.
std::optional<std::string> shown_layer2(const std::string& out) {
  const std::string head = banner + scanning + summary(1) + second_prompt;
  if (out.compare(0, head.size(), head) != 0) return std::nullopt;
  return out.substr(head.size(), out.find('\n', head.size()) - head.size());
}
#endif

#ifdef __linux__
void fill(const fs::path& file, std::size_t size, char byte, std::ios::openmode mode) {
  std::ofstream out(file, std::ios::binary | mode);
  const std::string block(1 << 16, byte);
  for (std::size_t n = 0; n < size; n += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - n)));
  }
}

// The read position of the descriptor through which `pid` has `file` open,
// or nullopt when it has not.
std::optional<std::size_t> read_position(pid_t pid, const fs::path& file) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    if (fs::read_symlink(entry.path(), error) != file) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                       entry.path().filename().string());
    std::string key;
    std::size_t pos = 0;
    if (info >> key >> pos && key == "pos:") return pos;
  }
  return std::nullopt;
}

#endif

// The file changes while the program reads it: the program is stopped as soon
// as it has opened the file, the change is made, and the program goes on.
TEST(Reader, AFileThatChangesWhileItIsReadIsReadToItsEndOrToTheLimit) {
#ifndef __linux__
  GTEST_SKIP() << "needs Linux's inotify and /proc to see the program open the file";
#else
  if (!fs::exists("/proc/self/fdinfo")) GTEST_SKIP() << "no /proc here to see the open file";
  constexpr std::size_t largest = 10485759;  // the largest size the scan accepts
  constexpr std::size_t mib = 1 << 20;
  const struct {
    const char* name;
    std::size_t size;  // of the file as the scan finds it, all 'A'
    // Changes the file; the program has read `pos` bytes of it.
    std::function<void(const fs::path&, std::size_t pos)> change;
    // What the program takes of the file, given `pos`.
    std::function<std::string(std::size_t pos)> taken;
  } cases[] = {
      {"grows past the largest size the scan accepts", largest,
       [](const fs::path& f, std::size_t) { fill(f, mib, 'B', std::ios::app); },
       [](std::size_t) { return std::string(largest, 'A'); }},
      {"grows within it", largest - 2 * mib,
       [](const fs::path& f, std::size_t) { fill(f, mib, 'B', std::ios::app); },
       [](std::size_t) { return std::string(largest - 2 * mib, 'A') + std::string(mib, 'B'); }},
      {"shrinks below what has been read", largest,
       [](const fs::path& f, std::size_t pos) { fs::resize_file(f, pos / 2); },
       [](std::size_t pos) { return std::string(pos, 'A'); }},
  };
  for (const auto& c : cases) {
    bool caught = false;
    // The program may read the whole file before it is stopped; then it is
    // tried again.
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      scratch_dir dir;
      const fs::path file = dir.path() / "in" / "growing.txt";
      fs::create_directories(file.parent_path());
      fill(file, c.size, 'A', std::ios::trunc);
      const int watch = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
      pipe_session run(program(), {{file.parent_path().string()}});
      run.send("1\n2\n5\nC\n");
      pollfd opened{watch, POLLIN, 0};
      ASSERT_EQ(::poll(&opened, 1, 10000), 1) << c.name << ": the file was never opened";
      run.stop();
      ::close(watch);
      const std::optional<std::size_t> pos = read_position(run.pid(), file);
      caught = pos && *pos < c.size;
      if (caught) c.change(file, *pos);
      run.resume();
      const run_result r = run.finish();
      if (!caught) continue;
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
      const std::optional<std::string> layer2 = shown_layer2(r.out);
      ASSERT_TRUE(layer2) << c.name;
      const std::string expected = layer2_of(c.taken(*pos));
      EXPECT_EQ(layer2->size(), expected.size()) << c.name;
      EXPECT_TRUE(*layer2 == expected) << c.name;
    }
    EXPECT_TRUE(caught) << c.name << ": the program was never stopped while reading";
  }
#endif
}

TEST(Reader, AFileThatReportsNoSizeIsReadToItsEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /proc, whose files report no size";
#else
  // The system makes such files up as they are read, and their size is 0.
  const fs::path source = "/proc/version";
  if (!fs::exists(source)) GTEST_SKIP() << "no /proc here";
  const std::string content = scratch_dir::read(source);
  ASSERT_FALSE(content.empty());
  ASSERT_EQ(fs::file_size(source), 0u);
  scratch_dir dir;
  fs::create_directory(dir.path() / "in");
  fs::create_symlink(source, dir.path() / "in" / "version.txt");
  const run_result r = run_program({{(dir.path() / "in").string()}, "1\n2\n5\nC\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shown_layer2(r.out), layer2_of(content));
#endif
}

// A read that fails inside a qualifying file ends the run, as a file that
// cannot be opened does, rather than passing for its end.
TEST(Reader, AReadErrorEndsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /proc/self/mem, whose reads fail";
#else
  if (::access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem here";
  scratch_dir dir;
  fs::create_directory(dir.path() / "d");
  fs::create_symlink("/proc/self/mem", dir.path() / "d" / "mem.txt");
  const run_result r = run_program({{}, "1\nd\n2\n5\nC\n", dir.path()});
  EXPECT_TRUE(same_text(r.out, banner + folder_prompt + scanning));
  EXPECT_EQ(r.err, "Cannot read \"d/mem.txt\": Input/output error\n");
  EXPECT_EQ(r.status, 1);
#endif
}

}  // namespace
}  // namespace file_scanner
