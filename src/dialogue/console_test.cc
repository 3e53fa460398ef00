// Failures of the standard streams, through the program: each is one line on
// standard error and status 1, never a crash or a silent success.
#include "dialogue/console.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/dialogue_text.h"
#include "support/process.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(Console, AFailedWriteIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no /dev/full and no file size limit";
#endif
  scratch_dir dir;
  dir.write("in/big.txt", std::string(100000, 'x'));
  const std::string full = "Cannot write standard output: No space left on device\n";
  const std::string too_large = "Cannot write standard output: File too large\n";
  const std::string unscanned = banner + summary(0) + second_prompt + encrypted("") + third_prompt +
                                code_prompt + closing_prompt;
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string stdout_path;
    std::size_t file_size;
    std::string err;
  } cases[] = {
      {"/dev/full, no input", {}, "", "/dev/full", 0, full},
      {"/dev/full, a dialogue that decrypts", {}, "x\nx\n4\n2345\nC\n", "/dev/full", 0, full},
      // Past the prompts, in a write larger than the console's buffer.
      {"a file size limit met by the layer-2 text",
       {(dir.path() / "in").string()},
       "1\n2\n5\n",
       "out",
       1000,
       too_large},
      // The last write of a run that would end with 0.
      {"a file size limit met by the closing prompt",
       {},
       "x\nx\n4\n\nC\n",
       "out",
       unscanned.size() - 1,
       too_large},
      {"a file size limit met by the reconstruction",
       {},
       "x\nx\n4\n" + std::string(200, 'a') + "\nC\n",
       "/dev/null",
       50,
       "Cannot write \"Original data.txt\": File too large\n"},
  };
  for (const auto& c : cases) {
    scratch_dir cwd;
    run_options options{c.arguments, c.input, cwd.path()};
    options.stdout_path = (cwd.path() / c.stdout_path).string();  // kept when absolute
    options.file_size = c.file_size;
    const run_result r = run_program(options);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    // Stopped at once: a run whose output fails writes no reconstruction.
    if (c.err == full) {
      EXPECT_FALSE(fs::exists(cwd.path() / "Original data.txt")) << c.name;
    }
  }
}

TEST(Console, StandardInputThatCannotBeReadIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder cannot be opened as standard input on Windows";
#endif
  scratch_dir dir;
  run_options options{{}, "", dir.path()};
  options.stdin_path = dir.path().string();  // a folder: every read fails
  const run_result r = run_program(options);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.err, "Cannot read standard input: Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace file_scanner
