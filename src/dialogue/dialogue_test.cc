// The dialogue as users meet it: the built program, real standard input,
// output and exit status.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>  // openpty and forkpty where there is no <pty.h>
#endif
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "dialogue/dialogue.h"
#include "dialogue/workspace.h"
#include "support/dialogue_text.h"
#ifndef _WIN32
#include "support/fault_shim.h"
#include "support/in_process.h"
#endif
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"
#ifndef _WIN32
#include "support/terminal_session.h"
#endif

namespace file_scanner {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The output of a run without a scan that reaches the closing prompt.
std::string unscanned(bool show_layer2, bool decrypt) {
  return banner + summary(0) + second_prompt + (show_layer2 ? "\n" : "") + encrypted("") +
         third_prompt + (decrypt ? code_prompt : "") + closing_prompt;
}

TEST(Dialogue, AnswersAreComparedAsWholeLines) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"no input at all", {}, "", unscanned(false, false), "", 0},
      {"first answer 4 skips the scan", {}, "4\n", unscanned(false, false), "", 0},
      {"1 with a blank after", {}, "1 \n", unscanned(false, false), "", 0},
      {"1 with a blank before", {}, " 1\n", unscanned(false, false), "", 0},
      {"1 with a leading zero", {}, "01\n", unscanned(false, false), "", 0},
#ifdef _WIN32
      // The standard streams are in text mode: CR LF ends a line as LF does.
      {"1 with a carriage return is 1",
       {},
       "1\r\n",
       banner + folder_prompt,
       "\"\" IS NOT A VALID DIRECTORY.\n",
       1},
#else
      {"1 with a carriage return", {}, "1\r\n", unscanned(false, false), "", 0},
#endif
      {"an argument is ignored without 1", {"/"}, "x\n", unscanned(false, false), "", 0},
      {"2 without a scan shows an empty line", {}, "x\n2\n", unscanned(true, false), "", 0},
      {"2 with a blank is not 2", {}, "x\n2 \n", unscanned(false, false), "", 0},
      {"5 at the third prompt", {}, "x\nx\n5\nC\n", unscanned(false, false), "", 0},
      {"any word closes, after blank lines",
       {},
       "x\nx\nx\n\n \n\t word and more\n",
       unscanned(false, false),
       "",
       0},
      {"no final line break", {}, "x\nx\nx\nC", unscanned(false, false), "", 0},
      {"input ends before the folder line",
       {},
       "1\n",
       banner + folder_prompt,
       "\"\" IS NOT A VALID DIRECTORY.\n",
       1},
      {"an empty folder line",
       {},
       "1\n\n",
       banner + folder_prompt,
       "\"\" IS NOT A VALID DIRECTORY.\n",
       1},
      {"two arguments: the folder is asked for",
       {"/", "/"},
       "1\n/nonexistent\n",
       banner + folder_prompt,
       "\"/nonexistent\" IS NOT A VALID DIRECTORY.\n",
       1},
      {"the folder is quoted with escapes",
       {},
       "1\n/no\\such \"dir\"\n",
       banner + folder_prompt,
       "\"/no\\\\such \\\"dir\\\"\" IS NOT A VALID DIRECTORY.\n",
       1},
      {"a file is not a folder",
       {"/etc/hostname"},
       "1\n",
       banner,
       "\"/etc/hostname\" IS NOT A VALID DIRECTORY.\n",
       1},
  };
  for (const auto& c : cases) {
    scratch_dir cwd;
    const run_result r = run_program({c.arguments, c.input, cwd.path()});
    EXPECT_TRUE(same_text(r.out, c.out)) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(fs::exists(cwd.path() / "Original data.txt")) << c.name;
  }
}

TEST(Dialogue, TheFolderComesFromOneArgumentOrThePrompt) {
  scratch_dir dir;
  dir.write("folder with blanks/notes.txt", "Hi");
  const std::string folder = (dir.path() / "folder with blanks").string();
  // "Hi" is 01001000 01101001: "32423443" in layer 1, "3242743" in layer 2
  // ("34" is "7") and "3a2743" in layer 3 ("24" is "a").
  const std::string scanned = scanning + summary(1) + second_prompt + "3242743\n" +
                              encrypted("3a2743") + third_prompt + closing_prompt;
  ASSERT_TRUE(same_text(layer2_of("Hi"), "3242743"));
  ASSERT_TRUE(same_text(layer3_of("Hi"), "3a2743"));

  run_result r = run_program({{folder}, "1\n2\n5\nC\n", dir.path()});
  EXPECT_TRUE(same_text(r.out, banner + scanned));
  EXPECT_EQ(r.status, 0);

  r = run_program({{}, "1\n" + folder + "\n2\n5\nC\n", dir.path()});
  EXPECT_TRUE(same_text(r.out, banner + folder_prompt + scanned));
  EXPECT_EQ(r.status, 0);

  // Quotes typed around the name are part of it.
  r = run_program({{}, "1\n\"" + folder + "\"\n", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, inserted("\"" + folder + "\"") + " IS NOT A VALID DIRECTORY.\n");

  // Without "2" the layer-2 text is dropped and nothing is encrypted.
  r = run_program({{folder}, "1\n4\n5\n", dir.path()});
  EXPECT_TRUE(same_text(r.out, banner + scanning + summary(1) + second_prompt + encrypted("") +
                                   third_prompt + closing_prompt));
}

TEST(Dialogue, DecryptWritesTheReconstruction) {
  scratch_dir dir;
  const struct {
    const char* name;
    std::string line;
    std::string bytes;
  } cases[] = {
      {"layer-3 code", layer3_of("Hi"), "Hi"},
      {"layer-2 code", layer2_of("Hi"), "Hi"},
      {"code with blanks and a carriage return", " " + layer3_of("Hi") + " \r", "Hi"},
      {"an empty line", "", ""},
      {"a bit text is no code", "0100100001101001", ""},
      {"a lone digit completes a byte with zeros", "5", "\xc0"},
  };
  for (const auto& c : cases) {
    dir.write("Original data.txt", "an older reconstruction");
    const run_result r = run_program({{}, "x\nx\n4\n" + c.line + "\nC\n", dir.path()});
    EXPECT_TRUE(same_text(r.out, unscanned(false, true))) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), c.bytes)) << c.name;
  }
  // "5" keeps an existing file as it is.
  dir.write("Original data.txt", "kept");
  run_program({{}, "x\nx\n5\n", dir.path()});
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), "kept"));
}

// The line that follows `marker` in a run's output.
std::string line_after(const std::string& out, const std::string& marker) {
  const std::size_t at = out.find(marker);
  if (at == std::string::npos) return "<no " + marker + ">";
  const std::size_t start = at + marker.size();
  return out.substr(start, out.find('\n', start) - start);
}

struct shown_texts {
  std::string layer2, code;
};

// Encodes the folder `in` below `dir` with the program, answering "2", and
// returns the layer-2 text and the code that it shows.
shown_texts encode_with_program(const scratch_dir& dir) {
  const run_result enc = run_program({{(dir.path() / "in").string()}, "1\n2\n5\n", dir.path()});
  EXPECT_EQ(enc.status, 0) << enc.err;
  return {line_after(enc.out, second_prompt), line_after(enc.out, "ENCRYPTED DATA\n")};
}

TEST(Dialogue, EncodedFilesComeBackByteForByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string texts[] = {
      "Hi",
      "line one\r\nline two\r\n",
      all,
      std::string(5000, 'e') + "The quick brown fox jumps over the lazy dog.\n",
      std::string("\0\0\0", 3),
  };
  for (const std::string& text : texts) {
    scratch_dir dir;
    dir.write("in/file.txt", text);
    const auto [layer2, code] = encode_with_program(dir);
    EXPECT_LE(code.size(), layer2.size());
    for (const std::string& line : {code, layer2}) {
      const run_result dec = run_program({{}, "x\nx\n4\n" + line + "\nC\n", dir.path()});
      ASSERT_EQ(dec.status, 0);
      EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), text));
    }
  }
}

TEST(Dialogue, ALongCodeLineIsReadWholeFromAPipeAndFromAFile) {
  // A code of megabytes: longer than any one read, with the closing answer
  // right behind it in the same read.
  std::string text;
  std::mt19937 random(13);
  while (text.size() < 400000)
    text += "word" + std::to_string(random() % 1000) + (random() % 9 ? " " : ".\n");
  scratch_dir dir;
  dir.write("in/file.txt", text);
  const std::string code = encode_with_program(dir).code;
  ASSERT_GT(code.size(), std::size_t{1} << 20);
  const std::string input = "x\nx\n4\n" + code + "\nC\n";
  const run_result piped = run_program({{}, input, dir.path()});
  ASSERT_EQ(piped.status, 0);
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), text));
  EXPECT_EQ(piped.out.substr(piped.out.size() - 31), "ENTER C TO CLOSE FILE SCANNER.\n");

  fs::remove(dir.path() / "Original data.txt");
  dir.write("answers", input);
#ifdef _WIN32
  run_options from_answers{{}, "", dir.path()};
  from_answers.stdin_path = (dir.path() / "answers").string();
  const run_result from_file = run_program(from_answers);
#else
  const run_result from_file =
      run("/bin/sh", {{"-c", "exec \"$0\" <answers", program()}, "", dir.path()});
#endif
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), text));
}

TEST(Dialogue, AnUnwritableReconstructionIsAnError) {
  scratch_dir dir;
  fs::create_directory(dir.path() / "Original data.txt");
  const run_result r = run_program({{}, "x\nx\n4\n2345\nC\n", dir.path()});
  EXPECT_TRUE(same_text(
      r.out, banner + summary(0) + second_prompt + encrypted("") + third_prompt + code_prompt));
  EXPECT_EQ(r.err, "Cannot write \"Original data.txt\": Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Dialogue, HostileAnswersAndCodeLines) {
  using namespace std::string_literals;
  const std::string hi = layer3_of("Hi");
  const struct {
    const char* name;
    std::string input;
    std::string out;
    std::optional<std::string> written;  // the reconstruction, if one is made
  } cases[] = {
      {"1 with a zero byte is not 1", "1\0\n"s, unscanned(false, false), {}},
      {"1 with a byte above 0x7F is not 1", "1\xc2\xa0\n", unscanned(false, false), {}},
#ifdef _WIN32
      {"2 with a carriage return is 2 in text mode", "x\n2\r\n", unscanned(true, false), {}},
#else
      {"2 with a carriage return is not 2", "x\n2\r\n", unscanned(false, false), {}},
#endif
      {"4 with a zero byte is not 4", "x\nx\n4\0\nC\n"s, unscanned(false, false), {}},
      {"a code line without a final line break", "x\nx\n4\n" + hi, unscanned(false, true), "Hi"},
      {"zero bytes, carriage returns and high bytes in the code",
       "x\nx\n4\n\0"s + hi.substr(0, 3) + "\r\x80\xff\0"s + hi.substr(3) + "\r\n",
       unscanned(false, true), "Hi"},
      {"a code line of nothing but foreign bytes", "x\nx\n4\n\0\r\x80\xfe\t \n"s,
       unscanned(false, true), ""},
      {"answers without any line break", "x", unscanned(false, false), {}},
  };
  for (const auto& c : cases) {
    scratch_dir cwd;
    const run_result r = run_program({{}, c.input, cwd.path()});
    EXPECT_TRUE(same_text(r.out, c.out)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    if (c.written) {
      EXPECT_EQ(names_in(cwd.path()), std::vector<std::string>{"Original data.txt"}) << c.name;
      EXPECT_TRUE(same_text(scratch_dir::read(cwd.path() / "Original data.txt"), *c.written))
          << c.name;
    } else {
      EXPECT_TRUE(names_in(cwd.path()).empty()) << c.name;
    }
  }
}

// The closing read takes one word: it skips blank lines and blanks, and
// stops at the blank after the word.
TEST(Dialogue, TheClosingPromptTakesOneWord) {
#ifdef _WIN32
  GTEST_SKIP() << "the program runs in this process only where standard streams are descriptors";
#else
  const struct {
    const char* name;
    std::string closing;  // the input after the third answer
    std::string word;
  } cases[] = {
      {"a word, then more on its line", "  C rest\nmore", "C"},
      {"blank lines, then a word", "\n\n \t\n\tword and more\n", "word"},
      {"blank lines to the end of input", "\n \n", ""},
      {"a word at the end of input", "C", "C"},
      {"nothing", "", ""},
      // Whitespace is that of the C locale: the blank, tab, line feed,
      // vertical tab, form feed and carriage return.
      {"a line ended by a carriage return", "C\r\nmore", "C"},
      {"every other blank", "\v\f\r \t\nC\vD", "C"},
      {"a byte above 0x7F is no blank", "\240C\240 D", "\240C\240"},
  };
  for (const auto& c : cases) {
    process_workspace() = workspace{};
    int status = -1;
    const caught_streams caught = with_standard_streams(
        "x\nx\n5\n" + c.closing, [&] { status = run_dialogue({"file_scanner"}); });
    EXPECT_TRUE(same_text(caught.out, unscanned(false, false))) << c.name;
    EXPECT_EQ(caught.err, "") << c.name;
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(process_workspace().close_word, c.word) << c.name;
  }
  process_workspace() = workspace{};
#endif
}

// On a terminal, every read takes at most one line: what the closing read
// leaves is read by the next program on the terminal, such as the shell.
TEST(Dialogue, TheClosingPromptLeavesTheLinesAfterItsWord) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals are POSIX's; Wine's console is tested by tests/wine_console.py";
#else
  const struct {
    const char* name;
    std::string closing;  // typed after the third answer
    std::string unread;
  } cases[] = {
      {"a word, then more on its line", "  C rest\nmore\n", "more\n"},
      {"blank lines, then a word", "\n\n \t\nC\nmore\n", "more\n"},
      {"a word, then a blank line", "C\n\nmore\n", "\nmore\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    terminal_session t(dir.path());
    // Typed ahead, before the first prompt.
    t.type("x\nx\n5\n" + c.closing);
    t.wait_for(closing_prompt);
    const int status = t.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
    EXPECT_TRUE(same_text(t.unread_input(), c.unread)) << c.name;
  }
#endif
}

// The end of input typed on a terminal (end of file on an empty line) holds
// for every read after it: the dialogue runs on to its end without waiting
// for more.
TEST(Dialogue, TheEndOfInputOnATerminalEndsEveryLaterRead) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals are POSIX's; Wine's console is tested by tests/wine_console.py";
#else
  const struct {
    const char* name;
    std::string typed;  // before the end of input
    std::string out;
  } cases[] = {
      {"at the first prompt", "", unscanned(false, false)},
      {"at the second prompt", "x\n", unscanned(false, false)},
      {"at the third prompt", "x\n2\n", unscanned(true, false)},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    terminal_session t(dir.path());
    t.wait_for(banner);
    t.type(c.typed + "\x04");
    t.wait_for(c.out.substr(banner.size()));
    const int status = t.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
    EXPECT_FALSE(fs::exists(dir.path() / "Original data.txt")) << c.name;
  }
#endif
}

TEST(Dialogue, ACodeLineOfTensOfMegabytes) {
  scratch_dir cwd;
  const std::string code = layer3_of("Hi");
  std::string line;
  std::string bytes;
  for (int i = 0; i < 4'000'000; ++i) {
    line += code;
    bytes += "Hi";
  }
  ASSERT_GT(line.size(), 20'000'000u);
  const run_result r = run_program({{}, "x\nx\n4\n" + line + "\nC\n", cwd.path()});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(scratch_dir::read(cwd.path() / "Original data.txt") == bytes);
}

TEST(Dialogue, RunningOutOfMemoryIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "no limit on a child's address space here (Wine enforces no job limits)";
#else
  if (const std::string why = cannot_limit_address_space(); !why.empty()) GTEST_SKIP() << why;
  scratch_dir dir;
  dir.write("in/large.txt", std::string(10'000'000, 'x'));
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
  } cases[] = {
      // 80 million bit characters do not fit.
      {"a large file's bit text", {(dir.path() / "in").string()}, "1\n2\n5\n"},
      // Each "a" stands for six bit characters: 120 million of them.
      {"a long code line's bit text", {}, "x\nx\n4\n" + std::string(20'000'000, 'a') + "\nC\n"},
  };
  for (const auto& c : cases) {
    run_options options{c.arguments, c.input, dir.path()};
    options.address_space = std::size_t{64} << 20;
    const run_result r = run_program(options);
    EXPECT_EQ(r.err, "Out of memory\n") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "Original data.txt")) << c.name;
  }
#endif
}

// Once memory has run out, a program has only what it gives back: both
// programs give back the room they set aside for that before the report of a
// failed allocation is made, and so the report is made. The memory shim
// refuses one large request and, after it, all that was not given back.
TEST(Dialogue, TheRoomKeptForRunningOutIsGivenBackBeforeTheReport) {
#ifdef _WIN32
  GTEST_SKIP() << "no library is preloaded into a Windows program";
#else
  if (sanitized()) GTEST_SKIP() << "the sanitizer's runtime cannot start behind a shim's malloc";
  scratch_dir dir;
  dir.write("in/large.txt", std::string(10'000'000, 'x'));
  const std::string text(3'000'000, 'y');
  const struct {
    const char* name;
    std::string executable;
    run_options options;
    std::string limit;
    std::string said;
  } cases[] = {
      {"file_scanner",
       program(),
       {{(dir.path() / "in").string()}, "1\n2\n5\n", dir.path()},
       "4194304",
       "Out of memory\n"},
      {"layercode",
       layercode_program(),
       {{}, text, dir.path()},
       "262144",
       "layercode: memory exhausted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path report = dir.path() / "given back";
    fs::remove(report);
    run_options options = c.options;
    options.environment = with_memory_shim(
        {{"FAULT_MEMORY_LIMIT", c.limit}, {"FAULT_MEMORY_REPORT", report.string()}});
    const run_result r = run(c.executable, options);
    EXPECT_EQ(r.err, c.said);
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(fs::exists(report)) << "no request came after the refused one";
    // The room is 64 KiB.
    EXPECT_GE(std::stoull(scratch_dir::read(report)), 65536u) << "bytes given back";
  }
  EXPECT_FALSE(fs::exists(dir.path() / "Original data.txt"));
#endif
}

// However little memory there is, the program starts and says that it has
// run out, or the loader says it cannot load it: never an abort or a death by
// signal, before main or after.
TEST(Dialogue, TooLittleMemoryToRunIsSaidInOneLine) {
#ifdef _WIN32
  GTEST_SKIP() << "no limit on a child's address space here (Wine enforces no job limits)";
#else
  if (const std::string why = cannot_limit_address_space(); !why.empty()) GTEST_SKIP() << why;
  scratch_dir dir;
  std::size_t said = 0;
  sweep_address_space(program(), {{}, "x\nx\n4\n2345\nC\n", dir.path()},
                      [&](std::size_t limit, const run_result& r) {
                        const std::size_t kib = limit >> 10;
                        if (r.status == 127 || r.status == 0) return;
                        ++said;
                        EXPECT_EQ(r.status, 1) << kib << " KiB: " << r.err;
                        EXPECT_EQ(r.err, "Out of memory\n") << kib << " KiB";
                      });
  EXPECT_GT(said, 0u) << "no limit tried is between the loader's and the program's";
#endif
}

// A decode takes a fixed amount of memory for a given line, reserved without
// guessing and growing: so there is one limit below which it fails and above
// which it succeeds, never a failure under more memory than a success had.
TEST(Dialogue, ADecodeThatFitsInSomeMemoryFitsInAnyMore) {
#ifdef _WIN32
  GTEST_SKIP() << "no limit on a child's address space here (Wine enforces no job limits)";
#else
  if (const std::string why = cannot_limit_address_space(); !why.empty()) GTEST_SKIP() << why;
  scratch_dir dir;
  // "2345" is the bits 00 01 10 11, the byte 0x1B: two bit characters for
  // each code character, half of what the longest stands for.
  std::string line;
  for (int i = 0; i < 2 << 20; ++i) line += "2345";
  const std::string input = "x\nx\n4\n" + line + "\nC\n";
  const fs::path input_file = dir.write("decode.in", input);
  const std::string bytes(line.size() / 4, '\x1b');
  for (const bool piped : {false, true}) {
    std::size_t first_success = 0, last_failure = 0;
    for (std::size_t mib = 8; mib <= 136; mib += 4) {
      run_options options{{}, piped ? input : "", dir.path()};
      if (!piped) options.stdin_path = input_file.string();
      options.address_space = mib << 20;
      fs::remove(dir.path() / "Original data.txt");
      const run_result r = run_program(options);
      if (r.status == 0) {
        if (first_success == 0) first_success = mib;
        EXPECT_TRUE(scratch_dir::read(dir.path() / "Original data.txt") == bytes) << mib << " MiB";
      } else {
        last_failure = mib;
        EXPECT_EQ(r.err, "Out of memory\n") << mib << " MiB";
        EXPECT_EQ(r.status, 1) << mib << " MiB";
      }
    }
    const char* how = piped ? "from a pipe" : "from a file";
    EXPECT_NE(last_failure, 0u) << how << ": the limits tried start too high";
    EXPECT_NE(first_success, 0u) << how << ": the limits tried end too low";
    EXPECT_LT(last_failure, first_success) << how << ": failed under " << last_failure
                                           << " MiB, succeeded under " << first_success << " MiB";
  }
#endif
}

// The room a decode reserves is for the longest result a line of its length
// could give, whatever the line holds; so a line half of whose characters
// are not code, one whose bits do not fill its last byte, and one that ends
// the input with no line break each decode under the limit that a plain
// code line of the same length needs, give or take 5%.
TEST(Dialogue, EveryKindOfCodeLineFitsWhereAPlainOneOfItsLengthFits) {
#ifdef _WIN32
  GTEST_SKIP() << "no limit on a child's address space here (Wine enforces no job limits)";
#else
  if (const std::string why = cannot_limit_address_space(); !why.empty()) GTEST_SKIP() << why;
  scratch_dir dir;
  constexpr std::size_t length = std::size_t{8} << 20;
  std::string plain;
  for (std::size_t i = 0; i < length / 4; ++i) plain += "2345";
  std::string half_not_code;
  for (std::size_t i = 0; i < length / 8; ++i) half_not_code += "2x3x4x5x";
  // Ten bits at the end, 00 01 10 0000: a byte and two bits over.
  const std::string bits_over = plain.substr(0, length - 4) + "2346";
  const struct {
    const char* name;
    std::string input;
    std::string bytes;
  } kinds[] = {
      {"half not code", "x\nx\n4\n" + half_not_code + "\nC\n", std::string(length / 8, '\x1b')},
      {"bits over", "x\nx\n4\n" + bits_over + "\nC\n",
       std::string(length / 4 - 1, '\x1b') + std::string("\x18\x00", 2)},
      {"no line break", "x\nx\n4\n" + plain, std::string(length / 4, '\x1b')},
  };
  const fs::path input = dir.path() / "decode.in";
  const auto decodes = [&](const std::string& text, std::size_t limit) {
    dir.write("decode.in", text);
    fs::remove(dir.path() / "Original data.txt");
    run_options options{{}, "", dir.path()};
    options.stdin_path = input.string();
    options.address_space = limit;
    return run_program(options);
  };
  // The least a plain line needs, to 256 KiB.
  const std::string plain_input = "x\nx\n4\n" + plain + "\nC\n";
  std::size_t fails = std::size_t{8} << 20, fits = std::size_t{1} << 30;
  ASSERT_EQ(decodes(plain_input, fits).status, 0) << "a plain line does not fit in 1 GiB";
  ASSERT_NE(decodes(plain_input, fails).status, 0) << "a plain line fits in 8 MiB";
  while (fits - fails > (std::size_t{256} << 10)) {
    const std::size_t mid = fails + (fits - fails) / 2;
    (decodes(plain_input, mid).status == 0 ? fits : fails) = mid;
  }
  const std::size_t limit = fits + fits / 20;
  for (const auto& k : kinds) {
    const run_result r = decodes(k.input, limit);
    EXPECT_EQ(r.status, 0) << k.name << ": not under " << (limit >> 10)
                           << " KiB, where a plain line"
                           << " needs " << (fits >> 10) << " KiB: " << r.err;
    EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), k.bytes)) << k.name;
  }
#endif
}

TEST(Dialogue, AReconstructionThatCannotBeWrittenIsSaid) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs and no /dev/full";
#else
  const struct {
    const char* name;
    void (*make)(const fs::path& file);
    std::string err;
  } cases[] = {
      {"a pipe that no one reads", [](const fs::path& f) { ::mkfifo(f.c_str(), 0644); },
       "Cannot write \"Original data.txt\": No such device or address\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    c.make(dir.path() / "Original data.txt");
    run_options options{{}, "x\nx\n4\n2345\nC\n", dir.path()};
    options.deadline_seconds = 20;  // a wait for a reader fails, not hangs
    const run_result r = run_program(options);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
#endif
}

// A device of that name is written as it is (a link to one is replaced
// instead, as any link is).
TEST(Dialogue, AFullDeviceIsAFailedWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device files in the file system";
#else
  scratch_dir dir;
  const fs::path file = dir.path() / "Original data.txt";
  if (::mknod(file.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make a device file here: " << std::strerror(errno);
  }
  const run_result r = run_program({{}, "x\nx\n4\n2345\nC\n", dir.path()});
  EXPECT_EQ(r.err, "Cannot write \"Original data.txt\": No space left on device\n");
  EXPECT_EQ(r.status, 1);
#endif
}

// The last of the reconstruction may reach the disk only at the close, and
// fail there (a full or gone network disk): that is a failed write.
TEST(Dialogue, AFailedCloseOfTheReconstructionIsSaid) {
#ifdef _WIN32
  GTEST_SKIP() << "no library is preloaded into a Windows program";
#else
  scratch_dir dir;
  dir.write("Original data.txt", "kept");
  run_options options{{}, "x\nx\n4\n2345\nC\n", dir.path()};
  options.environment = with_fault_shim(
      {{"FAULT_CLOSE_PATH", "Original data.txt"}, {"FAULT_CLOSE_ERROR", std::to_string(EIO)}});
  const run_result r = run_program(options);
  EXPECT_EQ(r.err, "Cannot write \"Original data.txt\": " + std::string(std::strerror(EIO)) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find(closing_prompt), std::string::npos);
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), "kept"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Original data.txt"});
#endif
}

#ifdef _WIN32
TEST(Dialogue, PromptsAreVisibleOnATerminalBeforeEachRead) {
  GTEST_SKIP() << "pseudo-terminals are POSIX's; Wine's console is tested by tests/wine_console.py";
}
TEST(Dialogue, ANonBlockingTerminalIsWaitedFor) {
  GTEST_SKIP() << "pseudo-terminals are POSIX's";
}
#else
// Reads from the terminal until `text` has appeared; false when the terminal
// ends, or when ten seconds have passed: a prompt that never comes fails the
// test in seconds.
bool read_until(int fd, std::string& seen, const std::string& text) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(10);
  while (seen.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buffer[4096];
    const ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(r));
  }
  return true;
}

// Waits until `prompt` is on the terminal, then types `reply`; false, with the
// test failed, when the prompt does not come.
bool answer(int master, std::string& seen, const std::string& prompt, const std::string& reply) {
  if (!read_until(master, seen, prompt)) {
    ADD_FAILURE() << "the terminal never showed \"" << prompt << "\"; it shows \"" << seen << '"';
    return false;
  }
  return ::write(master, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
}

// Waits for the program on the terminal to end, ten seconds at most, and
// returns its wait status; a program that is still running then, or that
// `answered` says waits for what was never typed, is killed.
int finish(pid_t pid, int master, bool answered) {
  if (!answered) ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool killed = !answered;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program does not end";
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // What the terminal shows meanwhile is read, so that no write of the
    // program waits for room.
    pollfd shown{master, POLLIN, 0};
    char buffer[4096];
    if (::poll(&shown, 1, 100) > 0 && ::read(master, buffer, sizeof buffer) < 0 && errno == EIO) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::close(master);
  return status;
}

TEST(Dialogue, PromptsAreVisibleOnATerminalBeforeEachRead) {
  scratch_dir dir;
  dir.write("in/notes.txt", "Hi");
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(program().c_str(), program().c_str(), nullptr);
    ::_exit(127);
  }
  std::string seen;
  // Nothing is typed until each prompt is on the screen: a prompt held back
  // in a buffer would leave both sides waiting.
  const bool answered = answer(master, seen, "TEXT FILE:\r\n", "1\n") &&
                        answer(master, seen, folder_prompt, (dir.path() / "in").string() + "\n") &&
                        answer(master, seen, "ORIGINAL TEXT FILE:\r\n", "2\n") &&
                        answer(master, seen, "DO NOTHING:\r\n", "5\n") &&
                        answer(master, seen, closing_prompt.substr(0, 20), "C\n");
  const int status = finish(pid, master, answered);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(seen.find(layer3_of("Hi")), std::string::npos);
}

TEST(Dialogue, ANonBlockingTerminalIsWaitedFor) {
  scratch_dir dir;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Left so by some earlier program: every read before the user has typed
    // would fail with EAGAIN.
    if (::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK) != 0) ::_exit(126);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(program().c_str(), program().c_str(), nullptr);
    ::_exit(127);
  }
  std::string seen;
  const bool answered = answer(master, seen, "TEXT FILE:\r\n", "x\n") &&
                        answer(master, seen, "ORIGINAL TEXT FILE:\r\n", "x\n") &&
                        answer(master, seen, "DO NOTHING:\r\n", "5\n") &&
                        answer(master, seen, closing_prompt.substr(0, 20), "C\n");
  const int status = finish(pid, master, answered);
  EXPECT_EQ(seen.find("Cannot"), std::string::npos) << seen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace file_scanner
