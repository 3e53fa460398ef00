// Failures of the standard streams, through the program: each is one line on
// standard error and status 1, never a crash or a silent success.
#include "dialogue/console.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/dialogue_text.h"
#ifndef _WIN32
#include <unistd.h>

#include "support/fifo_reader.h"
#include "support/in_process.h"
#include "support/pipe_session.h"
#endif
#include "support/process.h"
#include "support/same_text.h"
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

// A message line comes after everything written before it, though standard
// output still held that in its buffer: with 2>&1 the two are one file.
TEST(Console, AMessageComesAfterWhatStandardOutputHolds) {
#ifdef _WIN32
  GTEST_SKIP() << "moves the standard descriptors in the process, as POSIX has them";
#else
  const caught_streams caught = with_standard_streams("", [] {
    const int err = ::dup(STDERR_FILENO);
    ASSERT_EQ(::dup2(STDOUT_FILENO, STDERR_FILENO), STDERR_FILENO);
    write_out("ENCRYPTED DATA\n");
    write_err("Out of memory");
    ::dup2(err, STDERR_FILENO);
    ::close(err);
  });
  EXPECT_TRUE(same_text(caught.out, "ENCRYPTED DATA\nOut of memory\n"));
#endif
}

TEST(Console, StandardInputThatCannotBeReadIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder cannot be opened as standard input on Windows";
#endif
  scratch_dir dir;
  run_options options{{}, "", dir.path()};
  options.stdin_path = dir.path().string();  // a folder: every read fails
  const run_result r = run_program(options);
  EXPECT_TRUE(same_text(r.out, banner));
  EXPECT_EQ(r.err, "Cannot read standard input: Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// Standard input closed, or open for writing only, as a service manager or
// a script may leave it: a read error like any other, not the end of input.
TEST(Console, StandardInputThatIsNotOpenForReadingIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "closes or reopens standard input by a POSIX shell's redirections";
#else
  for (const char* redirection : {"<&-", "0>/dev/null"}) {
    scratch_dir dir;
    const run_result r = run(
        "/bin/sh", {{"-c", std::string("exec \"$0\" ") + redirection, program()}, "", dir.path()});
    EXPECT_TRUE(same_text(r.out, banner)) << redirection;
    EXPECT_EQ(r.err, "Cannot read standard input: Bad file descriptor\n") << redirection;
    EXPECT_EQ(r.status, 1) << redirection;
  }
#endif
}

// A reader that goes away, as `file_scanner | head -c 100` does: the write
// fails like any other, instead of the signal ending the program unheard.
TEST(Console, AReaderThatGoesAwayIsAFailedWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in the file system";
#else
  scratch_dir dir;
  // Far more output than a pipe holds, so the program is still writing when
  // the reader goes.
  dir.write("in/big.txt", std::string(1 << 20, 'x'));
  fifo_reader head(dir.path() / "out", 100);
  run_options options{{(dir.path() / "in").string()}, "1\n2\n5\nC\n", dir.path()};
  options.stdout_path = (dir.path() / "out").string();
  const run_result r = run_program(options);
  EXPECT_TRUE(
      same_text(head.got(), (banner + scanning + summary(1) + second_prompt).substr(0, 100)));
  EXPECT_EQ(r.err, "Cannot write standard output: Broken pipe\n");
  EXPECT_EQ(r.status, 1);
#endif
}

// Each answer is given only once its prompt has come through the pipe: a
// prompt held back in a buffer while the program reads would leave both
// sides waiting, and the wait fails at its deadline.
TEST(Console, EveryPromptComesThroughAPipeBeforeItsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX pipe session; Wine's console is tested by tests/wine_console.py";
#else
  scratch_dir dir;
  dir.write("in/notes.txt", "Hi");
  pipe_session run(program(), {{}, dir.path()});
  const std::pair<std::string, std::string> steps[] = {
      {banner, "1\n"},
      {folder_prompt, "in\n"},
      {scanning + summary(1) + second_prompt, "2\n"},
      {layer2_of("Hi") + "\n" + encrypted(layer3_of("Hi")) + third_prompt, "4\n"},
      {code_prompt, layer3_of("Hi") + "\n"},
      {closing_prompt, "C\n"},
  };
  for (const auto& [prompt, answer] : steps) {
    ASSERT_TRUE(run.wait_for(prompt)) << "never shown:\n" << prompt << "\nafter:\n" << run.out();
    run.send(answer);
  }
  const run_result r = run.finish();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), "Hi"));
#endif
}

// What comes in the same read as the end of the line of code belongs to the
// reads after it: the closing word there ends the run, while standard input
// stays open.
TEST(Console, TheWordThatCameWithTheCodeLineClosesTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX pipe session; Wine's console is tested by tests/wine_console.py";
#else
  scratch_dir dir;
  pipe_session run(program(), {{}, dir.path()});
  run.send("x\nx\n4\n");
  ASSERT_TRUE(run.wait_for(code_prompt)) << run.out();
  run.send(layer3_of("Hi") + "\nC\n");
  EXPECT_TRUE(run.wait_for_end()) << "the program waits for a word it has been given";
  const run_result r = run.finish();
  EXPECT_TRUE(same_text(r.out, banner + summary(0) + second_prompt + encrypted("") + third_prompt +
                                   code_prompt + closing_prompt));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), "Hi"));
#endif
}

// Standard output left non-blocking by whoever started the program, and
// full: the write waits for room, as it would on a blocking pipe.
TEST(Console, ANonBlockingFullOutputIsWaitedFor) {
#ifdef _WIN32
  GTEST_SKIP() << "non-blocking descriptors are POSIX's";
#else
  scratch_dir dir;
  const std::string text(1 << 20, 'x');
  const fs::path file = dir.write("in/big.txt", text);
  const struct {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
  } cases[] = {
      {"file_scanner",
       program(),
       {(dir.path() / "in").string()},
       "1\n2\n5\nC\n",
       banner + scanning + summary(1) + second_prompt + layer2_of(text) + "\n" +
           encrypted(layer3_of(text)) + third_prompt + closing_prompt},
      {"layercode", layercode_program(), {"-w", "0", file.string()}, "", layer3_of(text)},
  };
  for (const auto& c : cases) {
    pipe_session run(c.executable, {c.arguments, dir.path(), true});
    run.send(c.input);
    run.close_input();
    EXPECT_TRUE(run.wait_blocked_on_output()) << c.name;
    const run_result r = run.finish();
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.size() << " bytes of " << c.out.size();
  }
#endif
}

}  // namespace
}  // namespace file_scanner
