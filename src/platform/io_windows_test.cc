// The programs on Windows, where they differ from POSIX systems: standard
// streams in text mode for the dialogue and binary for layercode, names in
// wide characters converted from the UTF-8 code page, Windows' own invalid
// names, and files that another program holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "support/dialogue_text.h"
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Every LF as CR LF.
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

TEST(WindowsText, CrLfAnswersAndCrLfOutput) {
  scratch_dir dir;
  dir.write("in/notes.txt", "Hi\r\n");
  const std::string folder = (dir.path() / "in").string();
  const std::string code = layer3_of("Hi\r\n");
  run_options o{{}, "1\r\n" + folder + "\r\n2\r\n4\r\n" + code + "\r\nC\r\n", dir.path()};
  o.stdout_path = (dir.path() / "out.txt").string();
  const run_result r = run_program(o);
  EXPECT_EQ(r.status, 0) << r.err;
  // Each answer was the line before its CR LF: the folder was found, "2"
  // showed the layer-2 text and "4" decrypted.
  const std::string out = banner + folder_prompt + scanning + summary(1) + second_prompt +
                          layer2_of("Hi\r\n") + "\n" + encrypted(code) + third_prompt +
                          code_prompt + closing_prompt;
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "out.txt"), crlf(out)));
  // The files the program reads and writes are binary, byte for byte.
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), "Hi\r\n"));
}

TEST(WindowsText, ACarriageReturnAloneStaysInTheLine) {
  // Only the pair CR LF is a line break; "1\r" followed by more is no "1".
  // Nor is a CR at the very end of the input, where no second answer follows.
  for (const auto& [input, shown] :
       {std::pair<std::string, std::string>{"1\rx\r\n2\r\n", "\n"}, {"1\r", ""}}) {
    const run_result r = run_program({{}, input});
    EXPECT_TRUE(same_text(r.out, banner + summary(0) + second_prompt + shown + encrypted("") +
                                     third_prompt + closing_prompt))
        << input;
    EXPECT_EQ(r.status, 0) << input;
  }
}

TEST(WindowsText, ACtrlZFromAPipeIsAByteLikeAnyOther) {
  // Only a console's Ctrl-Z ends the input; in the code line it is dropped.
  scratch_dir dir;
  const std::string code = layer3_of("Hi");
  const run_result r =
      run_program({{},
                   "4\r\n5\r\n4\r\n" + code.substr(0, 2) + "\x1a" + code.substr(2) + "\r\nC\r\n",
                   dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), "Hi"));
}

TEST(WindowsText, LayercodeIsBinary) {
  const std::string every = [] {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    return all + "\r\n\n\r";
  }();
  const run_result encoded = run_layercode({{"-w", "0"}, every});
  EXPECT_TRUE(same_text(encoded.out, layer3_of(every)));
  const run_result decoded = run_layercode({{"-d"}, encoded.out});
  EXPECT_TRUE(same_text(decoded.out, every));
  // Its input is not translated either: a CR is no line break, as on Linux.
  const run_result crlf_code = run_layercode({{"-d"}, layer3_of("Hi") + "\r\n"});
  EXPECT_EQ(crlf_code.err, "layercode: invalid input\n");
  EXPECT_EQ(crlf_code.status, 1);
  EXPECT_TRUE(same_text(run_layercode({{}, "Hi"}).out, layer3_of("Hi") + "\n"));
  const run_result bad = run_layercode({{"--foo"}});
  EXPECT_EQ(bad.err,
            "layercode: unrecognized option '--foo'\n"
            "Try 'layercode --help' for more information.\n");
}

TEST(WindowsNames, NamesWindowsCannotHaveAreNoFolders) {
  // Reserved device names, characters no Windows name may hold, and a blank
  // or a period at the end, which opening the folder "in" would drop.
  scratch_dir dir;
  dir.write("in/a.txt", "Hi");
  for (const std::string name : {"a?b", "a*b", "a<b", "a|b", "CON", "NUL", "COM1", "con.txt", "in ",
                                 "in.", "in..", "in\\ ", "in . "}) {
    for (const bool prompt : {false, true}) {
      const run_result r = prompt ? run_program({{}, "1\r\n" + name + "\r\n", dir.path()})
                                  : run_program({{name}, "1\r\n", dir.path()});
      EXPECT_EQ(r.err, inserted(name) + " IS NOT A VALID DIRECTORY.\n") << name;
      EXPECT_EQ(r.status, 1) << name;
    }
  }
}

TEST(WindowsNames, NamesBeyondAsciiAsArgumentAndAtThePrompt) {
  scratch_dir dir;
  // Latin, Greek, CJK and a character outside the Basic Multilingual Plane
  // (a pair of surrogates in UTF-16).
  const std::string folder_name =
      "Gr\xc3\xbc\xc3\x9f\x65 \xce\xb1\xce\xb2 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x81";
  const std::string file_name = "\xc3\xa7\x61 \xe2\x82\xac.txt";
  dir.write(folder_name + "/" + file_name, "Hi");
  ASSERT_TRUE(
      fs::exists(dir.path() / platform::path_of(folder_name) / platform::path_of(file_name)));
  const std::string found = scanning + summary(1) + second_prompt + layer2_of("Hi") + "\n" +
                            encrypted(layer3_of("Hi")) + third_prompt + closing_prompt;
  const std::string absolute = (dir.path() / platform::path_of(folder_name)).string();
  for (const std::string& folder : {folder_name, absolute}) {
    run_result r = run_program({{folder}, "1\n2\n5\n", dir.path()});
    EXPECT_TRUE(same_text(r.out, banner + found)) << folder;
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_program({{}, "1\r\n" + folder + "\r\n2\r\n5\r\n", dir.path()});
    EXPECT_TRUE(same_text(r.out, banner + folder_prompt + found)) << folder;
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // A missing one is named as it was typed.
  const run_result r = run_program({{folder_name + "x"}, "1\n", dir.path()});
  EXPECT_EQ(r.err, "\"" + folder_name + "x\" IS NOT A VALID DIRECTORY.\n");
}

TEST(WindowsNames, PathsInMessagesUseTheSystemsSeparator) {
  scratch_dir dir;
  dir.write("in/sub/notes.txt", "Hi");
  // Held by another program with no sharing: it cannot be opened meanwhile.
  const fs::path file = dir.path() / "in" / "sub" / "notes.txt";
  const HANDLE held =
      ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string folder = (dir.path() / "in").string();
  const run_result r = run_program({{folder + "\\"}, "1\n"});
  ::CloseHandle(held);
  EXPECT_TRUE(same_text(r.out, banner + scanning));
  // The folder text as given, then the entry joined with a backslash.
  EXPECT_EQ(r.err, "Cannot open " + folder + "\\sub\\notes.txt\n");
  EXPECT_EQ(r.status, 1);
  // In a quoted message each backslash is doubled.
  const run_result missing = run_program({{folder + "\\none"}, "1\n"});
  EXPECT_EQ(missing.err, inserted(folder + "\\none") + " IS NOT A VALID DIRECTORY.\n");
}

TEST(WindowsNames, TheCodePageIsUtf8) {
  // The manifest in the test program, as in the two programs.
  EXPECT_EQ(::GetACP(), 65001u);
  const std::string text = "\xc3\xa9";
  EXPECT_EQ(platform::widen(text), L"\u00e9");
  EXPECT_EQ(platform::narrow(L"\u00e9"), text);
  EXPECT_TRUE(same_text(platform::text_of(platform::path_of("a\\" + text)), "a\\" + text));
}

}  // namespace
}  // namespace file_scanner
