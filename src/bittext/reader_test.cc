#include "bittext/reader.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "bittext/bits.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using testing::scratch_dir;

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
    std::string expected;
    append_bits(c.bytes, expected);
    ASSERT_EQ(ws.work_text.size(), 8 * c.bytes.size());
    ASSERT_EQ(ws.work_text, expected);
  }
}

TEST(Reader, AFileThatCannotBeOpenedLeavesAnEmptyText) {
  scratch_dir dir;
  workspace ws;
  ws.work_text = "left over";
  EXPECT_FALSE(append_bit_text(ws, (dir.path() / "missing.txt").string()));
  EXPECT_EQ(ws.work_text, "");
}

// The scan sees a regular file, but by the time it is opened the name may
// stand for a pipe that no one writes to.
TEST(Reader, APipeWithoutAWriterReadsAsEmpty) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system";
#else
  scratch_dir dir;
  const std::string path = (dir.path() / "pipe.txt").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  workspace ws;
  ws.work_text = "left over";
  EXPECT_TRUE(append_bit_text(ws, path));
  EXPECT_EQ(ws.work_text, "");
#endif
}

}  // namespace
}  // namespace file_scanner
