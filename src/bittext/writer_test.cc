#include "bittext/writer.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace file_scanner {
namespace {

using testing::scratch_dir;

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
    EXPECT_EQ(scratch_dir::read(ws.output_file_name), c.bytes) << c.bits;
  }
}

TEST(Writer, ReportsAFileThatCannotBeCreated) {
  scratch_dir dir;
  workspace ws;
  ws.output_file_name = (dir.path() / "no such folder" / "Original data.txt").string();
  EXPECT_FALSE(write_reconstruction(ws, "01000001"));
}

}  // namespace
}  // namespace file_scanner
