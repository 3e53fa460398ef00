#include "bittext/writer.h"

#include <gtest/gtest.h>

#include "support/dialogue_text.h"
#ifndef _WIN32
#include "support/fifo_reader.h"
#endif
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using namespace testing;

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

}  // namespace
}  // namespace file_scanner
