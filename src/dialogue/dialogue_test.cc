// The dialogue as users meet it: the built program, real standard input,
// output and exit status.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "layers/decode.h"
#include "support/dialogue_text.h"
#include "support/process.h"
#include "support/scratch.h"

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
      {"1 with a carriage return", {}, "1\r\n", unscanned(false, false), "", 0},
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
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(fs::exists(cwd.path() / "Original data.txt")) << c.name;
  }
}

TEST(Dialogue, TheFolderComesFromOneArgumentOrThePrompt) {
  scratch_dir dir;
  dir.write("folder with blanks/notes.txt", "Hi");
  const std::string folder = (dir.path() / "folder with blanks").string();
  const std::string scanned = scanning + summary(1) + second_prompt + layer2_of("Hi") + "\n" +
                              encrypted(layer3_of("Hi")) + third_prompt + closing_prompt;

  run_result r = run_program({{folder}, "1\n2\n5\nC\n", dir.path()});
  EXPECT_EQ(r.out, banner + scanned);
  EXPECT_EQ(r.status, 0);

  r = run_program({{}, "1\n" + folder + "\n2\n5\nC\n", dir.path()});
  EXPECT_EQ(r.out, banner + folder_prompt + scanned);
  EXPECT_EQ(r.status, 0);

  // Quotes typed around the name are part of it.
  r = run_program({{}, "1\n\"" + folder + "\"\n", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"\\\"" + folder + "\\\"\" IS NOT A VALID DIRECTORY.\n");

  // Without "2" the layer-2 text is dropped and nothing is encrypted.
  r = run_program({{folder}, "1\n4\n5\n", dir.path()});
  EXPECT_EQ(r.out, banner + scanning + summary(1) + second_prompt + encrypted("") + third_prompt +
                       closing_prompt);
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
      {"a lone digit completes a byte with zeros", "5", pack_text(decode_code("5"))},
  };
  for (const auto& c : cases) {
    dir.write("Original data.txt", "an older reconstruction");
    const run_result r = run_program({{}, "x\nx\n4\n" + c.line + "\nC\n", dir.path()});
    EXPECT_EQ(r.out, unscanned(false, true)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(scratch_dir::read(dir.path() / "Original data.txt"), c.bytes) << c.name;
  }
  // "5" keeps an existing file as it is.
  dir.write("Original data.txt", "kept");
  run_program({{}, "x\nx\n5\n", dir.path()});
  EXPECT_EQ(scratch_dir::read(dir.path() / "Original data.txt"), "kept");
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
    const run_result enc = run_program({{(dir.path() / "in").string()}, "1\n2\n5\n", dir.path()});
    ASSERT_EQ(enc.status, 0);
    const std::string marker = "ENCRYPTED DATA\n";
    const std::size_t at = enc.out.find(marker) + marker.size();
    const std::string code = enc.out.substr(at, enc.out.find('\n', at) - at);
    const std::size_t l2_at = enc.out.find(second_prompt) + second_prompt.size();
    const std::string layer2 = enc.out.substr(l2_at, enc.out.find('\n', l2_at) - l2_at);
    EXPECT_LE(code.size(), layer2.size());
    for (const std::string& line : {code, layer2}) {
      const run_result dec = run_program({{}, "x\nx\n4\n" + line + "\nC\n", dir.path()});
      ASSERT_EQ(dec.status, 0);
      EXPECT_EQ(scratch_dir::read(dir.path() / "Original data.txt"), text);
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
  const run_result enc = run_program({{(dir.path() / "in").string()}, "1\n2\n5\n", dir.path()});
  ASSERT_EQ(enc.status, 0);
  const std::string marker = "ENCRYPTED DATA\n";
  const std::size_t at = enc.out.find(marker) + marker.size();
  const std::string code = enc.out.substr(at, enc.out.find('\n', at) - at);
  ASSERT_GT(code.size(), std::size_t{1} << 20);
  const std::string input = "x\nx\n4\n" + code + "\nC\n";
  const run_result piped = run_program({{}, input, dir.path()});
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(scratch_dir::read(dir.path() / "Original data.txt"), text);
  EXPECT_EQ(piped.out.substr(piped.out.size() - 31), "ENTER C TO CLOSE FILE SCANNER.\n");

  fs::remove(dir.path() / "Original data.txt");
  dir.write("answers", input);
  const run_result from_file =
      run("/bin/sh", {{"-c", "exec \"$0\" <answers", program()}, "", dir.path()});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(scratch_dir::read(dir.path() / "Original data.txt"), text);
}

TEST(Dialogue, AnUnwritableReconstructionIsAnError) {
  scratch_dir dir;
  fs::create_directory(dir.path() / "Original data.txt");
  const run_result r = run_program({{}, "x\nx\n4\n2345\nC\n", dir.path()});
  EXPECT_EQ(r.out,
            banner + summary(0) + second_prompt + encrypted("") + third_prompt + code_prompt);
  EXPECT_EQ(r.err, "Cannot write \"Original data.txt\": Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// Reads from the terminal until `text` has appeared; false on end or timeout.
bool read_until(int fd, std::string& seen, const std::string& text) {
  for (int waited = 0; seen.find(text) == std::string::npos; ++waited) {
    if (waited > 1000) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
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
  ASSERT_TRUE(read_until(master, seen, "TEXT FILE:\r\n"));
  ASSERT_EQ(::write(master, "1\n", 2), 2);
  ASSERT_TRUE(read_until(master, seen, folder_prompt));
  const std::string folder = (dir.path() / "in").string() + "\n";
  ASSERT_EQ(::write(master, folder.data(), folder.size()), static_cast<ssize_t>(folder.size()));
  ASSERT_TRUE(read_until(master, seen, "ORIGINAL TEXT FILE:\r\n"));
  ASSERT_EQ(::write(master, "2\n", 2), 2);
  ASSERT_TRUE(read_until(master, seen, "DO NOTHING:\r\n"));
  ASSERT_EQ(::write(master, "5\n", 2), 2);
  ASSERT_TRUE(read_until(master, seen, closing_prompt.substr(0, 20)));
  ASSERT_EQ(::write(master, "C\n", 2), 2);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(seen.find(layer3_of("Hi")), std::string::npos);
}

}  // namespace
}  // namespace file_scanner
