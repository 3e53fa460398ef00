// layercode as users meet it: the built program with real standard input,
// output and exit status, beside file_scanner on the same files.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "base/kernel.h"
#include "bittext/bits.h"
#include "layers/decode.h"
#include "layers/encode.h"
#include "support/dialogue_text.h"
#ifndef _WIN32
#include "support/fifo_reader.h"
#endif
#ifdef F_GETPIPE_SZ
#include "platform/io.h"
#include "support/pipe_session.h"
#endif
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string try_help = "Try 'layercode --help' for more information.\n";

std::string every_byte() {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(round == 1 ? 255 - b : b));
  }
  return all;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// English-like text, the input the layer tables were chosen for.
std::string prose(std::size_t n) {
  const std::string line = "The quick brown fox jumps over the lazy dog, said Mary. 1984!\n";
  std::string s;
  while (s.size() < n) s += line;
  s.resize(n);
  return s;
}

// What base64 -w COLS does to a text: lines of COLS characters, each ended.
std::string wrapped(const std::string& code, std::size_t cols) {
  if (cols == 0) return code;
  std::string out;
  for (std::size_t at = 0; at < code.size(); at += cols) out += code.substr(at, cols) + "\n";
  return out;
}

std::string layer1_of(std::string_view bytes) {
  std::string bits;
  append_bits(bytes, bits);
  return encode_layer1_text(bits);
}

// The layer-2 and layer-3 texts that file_scanner shows for a folder holding
// one file with `content`.
struct shown_code {
  std::string layer2, layer3;
};
shown_code file_scanner_code(const scratch_dir& dir, const fs::path& folder) {
  const run_result r = run_program({{folder.string()}, "1\n2\n5\nC\n", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t l2 = r.out.find(second_prompt) + second_prompt.size();
  const std::string marker = "ENCRYPTED DATA\n";
  const std::size_t l3 = r.out.find(marker) + marker.size();
  return {r.out.substr(l2, r.out.find('\n', l2) - l2), r.out.substr(l3, r.out.find('\n', l3) - l3)};
}

TEST(Layercode, EncodesAsFileScannerShowsTheCode) {
  const std::string texts[] = {
      "Hi",
      "line one\r\nline two\r\n",
      every_byte(),
      std::string(5000, 'e') + "The quick brown fox jumps over the lazy dog.\n",
      std::string("\0\0\0", 3),
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    scratch_dir dir;
    const fs::path file = dir.write("in/file.txt", text);
    const shown_code shown = file_scanner_code(dir, dir.path() / "in");

    EXPECT_TRUE(same_text(run_layercode({{"-w", "0", file.string()}}).out, shown.layer3));
    EXPECT_TRUE(same_text(run_layercode({{"--layer=2", "-w0", file.string()}}).out, shown.layer2));
    // The default wraps at 76 with a final line break, from a file or stdin.
    for (const run_options& o :
         {run_options{{file.string()}}, run_options{{}, text}, run_options{{"-"}, text}}) {
      const run_result r = run_layercode(o);
      EXPECT_TRUE(same_text(r.out, wrapped(shown.layer3, 76)));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(Layercode, DecodingInvertsEveryLayerAndWrapWidth) {
  const std::string texts[] = {"H", "Hi", every_byte(), random_bytes(20000, 1), prose(3000)};
  for (const std::string& text : texts) {
    for (const char* layer : {"--layer=1", "--layer=2", "--layer=3"}) {
      for (const char* wrap : {"0", "1", "3", "76", "100000"}) {
        SCOPED_TRACE(std::string(layer) + " -w " + wrap);
        const run_result enc = run_layercode({{layer, "-w", wrap}, text});
        ASSERT_EQ(enc.status, 0) << enc.err;
        const run_result dec = run_layercode({{"-d"}, enc.out});
        EXPECT_TRUE(same_text(dec.out, text));
        EXPECT_EQ(dec.err, "");
        EXPECT_EQ(dec.status, 0);
      }
    }
  }
  // The layers' own texts, made by the core, decode too.
  const std::string text = every_byte();
  for (const std::string& code : {layer1_of(text), layer2_of(text), layer3_of(text)}) {
    EXPECT_TRUE(same_text(run_layercode({{"--decode"}, code}).out, text));
  }
}

TEST(Layercode, IgnoringGarbageDecodesAsTheDecryptPromptDoesUpToTheLastByte) {
  // The decrypt prompt completes an unfinished last byte with zero bits;
  // layercode -di writes the whole bytes and says the input is invalid.
  const struct {
    std::string line;
    bool whole;  // the code's bits fill whole bytes
  } lines[] = {
      {"3 2 4 2 6 4 3\r", true},
      {"32A426B43 junk 0189", true},
      {layer3_of("Hello") + "5", false},
      {layer2_of("x").substr(1), false},
  };
  for (const auto& [line, whole] : lines) {
    SCOPED_TRACE(line);
    scratch_dir dir;
    const run_result prompt = run_program({{}, "x\nx\n4\n" + line + "\nC\n", dir.path()});
    ASSERT_EQ(prompt.status, 0);
    std::string file = scratch_dir::read(dir.path() / "Original data.txt");
    const run_result r = run_layercode({{"-di"}, line});
    if (!whole) file.pop_back();
    EXPECT_TRUE(same_text(r.out, file));
    EXPECT_EQ(r.err, whole ? "" : "layercode: invalid input\n");
    EXPECT_EQ(r.status, whole ? 0 : 1);
  }
}

// The bytes of a code's bit text that fill whole bytes.
std::string whole_bytes(std::string_view code) {
  const std::string bits = decode_code(code);
  return pack_text(bits.substr(0, bits.size() / 8 * 8));
}

TEST(Layercode, InvalidInputWithAndWithoutIgnoreGarbage) {
  const std::string hi = layer3_of("Hi");
  const auto cut = [&](std::size_t at, std::string_view mark) {
    return hi.substr(0, at) + std::string(mark) + hi.substr(at);
  };
  const std::string hello = layer3_of("Hello world");
  const struct {
    const char* name;
    std::string code;
    std::string strict;  // what -d writes
    bool strict_valid;   // else "invalid input" and status 1
    std::string lax;     // what -di writes
    bool lax_valid;
  } cases[] = {
      {"the code alone", hi, "Hi", true, "Hi", true},
      {"a final line break", hi + "\n", "Hi", true, "Hi", true},
      {"line breaks anywhere", "\n" + cut(2, "\n\n").insert(1, "\n") + "\n", "Hi", true, "Hi",
       true},
      {"nothing", "", "", true, "", true},
      {"only line breaks", "\n\n", "", true, "", true},
      // Before a foreign character, every whole byte it ends is written.
      {"a carriage return, as base64 -d sees it", hi + "\r\n", "Hi", false, "Hi", true},
      {"a blank inside", cut(1, " ") + " ", "", false, "Hi", true},
      {"an upper-case letter is not code", cut(4, "A"), "H", false, "Hi", true},
      {"a zero byte", cut(3, std::string_view("\0", 1)), whole_bytes(hi.substr(0, 3)), false, "Hi",
       true},
      {"a byte above 127", hi + "\xe9" + hi, "Hi", false, "HiHi", true},
      {"a bit text is no code", "0100100001101001", "", false, "", true},
      // A code cut short is invalid with -i too; the whole bytes are written.
      {"a truncated code", hi.substr(0, 2), whole_bytes(hi.substr(0, 2)), false,
       whole_bytes(hi.substr(0, 2)), false},
      {"one character short", hello.substr(0, hello.size() - 1), "Hello worl", false, "Hello worl",
       false},
      {"one character short, with garbage", " " + hello.substr(0, hello.size() - 1) + "\r\n", "",
       false, "Hello worl", false},
      {"a single a", "a", "", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result strict = run_layercode({{"-d"}, c.code});
    EXPECT_TRUE(same_text(strict.out, c.strict));
    EXPECT_EQ(strict.err, c.strict_valid ? "" : "layercode: invalid input\n");
    EXPECT_EQ(strict.status, c.strict_valid ? 0 : 1);
    for (const char* flag : {"-i", "--ignore-garbage"}) {
      const run_result lax = run_layercode({{"-d", flag}, c.code});
      EXPECT_TRUE(same_text(lax.out, c.lax));
      EXPECT_EQ(lax.err, c.lax_valid ? "" : "layercode: invalid input\n");
      EXPECT_EQ(lax.status, c.lax_valid ? 0 : 1);
    }
  }
}

TEST(Layercode, DecodingWritesEveryWholeByteBeforeAnErrorHoweverTheInputIsRead) {
  // Input is read in blocks of 64 KiB: the foreign character in the last
  // place of a block, the first of the next, and elsewhere; from a pipe,
  // which may cut the blocks anywhere, and from a file.
  const std::size_t block = 64 * 1024;
  const std::string text = random_bytes(60000, 4);
  const std::string code = layer3_of(text);
  ASSERT_GT(code.size(), 2 * block);
  scratch_dir dir;
  for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32},
                               block - 1, block, block + 1, block + 33, 2 * block - 1}) {
    for (const char* bad : {"!", "\r", "A"}) {
      SCOPED_TRACE(::testing::Message() << "foreign character after " << at << " characters");
      const std::string input = code.substr(0, at) + bad + code.substr(at);
      const fs::path file = dir.write("code.txt", input);
      for (const run_options& o :
           {run_options{{"-d"}, input}, run_options{{"-d", file.string()}}}) {
        const run_result r = run_layercode(o);
        EXPECT_TRUE(same_text(r.out, whole_bytes(code.substr(0, at))));
        EXPECT_EQ(r.err, "layercode: invalid input\n");
        EXPECT_EQ(r.status, 1);
      }
    }
  }
}

TEST(Layercode, OptionsAndUsageErrors) {
  set_environment("LC_ALL", "C");  // the quotes of the C locale
  const std::string version = "layercode (file_scanner) " FILE_SCANNER_VERSION "\n";
  const std::string hi = layer3_of("Hi");
  std::string hi3;  // wrapped after 3 characters
  for (std::size_t at = 0; at < hi.size(); at += 3) hi3 += hi.substr(at, 3) + "\n";
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{"--version"}, "", version, "", 0},
      {{"--vers"}, "", version, "", 0},
      {{"-x"}, "Hi", "", "layercode: invalid option -- 'x'\n" + try_help, 1},
      {{"--foo"}, "Hi", "", "layercode: unrecognized option '--foo'\n" + try_help, 1},
      {{"-w"}, "Hi", "", "layercode: option requires an argument -- 'w'\n" + try_help, 1},
      {{"--wrap"}, "Hi", "", "layercode: option '--wrap' requires an argument\n" + try_help, 1},
      {{"--decode=1"},
       "",
       "",
       "layercode: option '--decode' doesn't allow an argument\n" + try_help,
       1},
      {{"-w", "x"}, "Hi", "", "layercode: invalid wrap size: 'x'\n", 1},
      {{"-w", "-1"}, "Hi", "", "layercode: invalid wrap size: '-1'\n", 1},
      {{"--wrap="}, "Hi", "", "layercode: invalid wrap size: ''\n", 1},
      {{"--layer=0"}, "Hi", "", "layercode: invalid layer: '0' (1, 2 or 3)\n" + try_help, 1},
      {{"--layer=33"}, "Hi", "", "layercode: invalid layer: '33' (1, 2 or 3)\n" + try_help, 1},
      {{"-", "-"}, "Hi", "", "layercode: extra operand '-'\n" + try_help, 1},
      // Short options combine, long ones abbreviate, and options may follow
      // the operand.
      {{"-w3"}, "Hi", hi3, "", 0},
      {{"--wrap=3"}, "Hi", hi3, "", 0},
      {{"--wr", "3", "-"}, "Hi", hi3, "", 0},
      {{"-", "-w", "3"}, "Hi", hi3, "", 0},
      {{"-w", "6"}, "Hi", hi + "\n", "", 0},
      {{"-w", "99999999999999999999999"}, "Hi", hi, "", 0},  // too large: no breaks
      {{"--layer=1", "-w0"}, "Hi", layer1_of("Hi"), "", 0},
      {{"-di"}, hi + "\r\n", "Hi", "", 0},
      {{"--dec", "--ign"}, hi + "\r\n", "Hi", "", 0},
      {{"-d", "-w", "2", "--layer=1"}, hi, "Hi", "", 0},  // encoding options do nothing
      {{"--", "-"}, "Hi", hi + "\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const run_result r = run_layercode({c.arguments, c.input});
    EXPECT_TRUE(same_text(r.out, c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  const run_result help = run_layercode({{"--help"}});
  EXPECT_EQ(help.out.rfind("Usage: layercode [OPTION]... [FILE]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--ignore-garbage"), std::string::npos);
  EXPECT_EQ(help.status, 0);
}

// base64's standard error with the program named as layercode is: by its
// path, and then by its name.
std::string as_layercode_said_it(std::string err) {
  for (const std::string name : {"/usr/bin/base64", "base64"}) {
    for (std::size_t at; (at = err.find(name)) != std::string::npos;) {
      err.replace(at, name.size(), "layercode");
    }
  }
  return err;
}

// Options and errors beside coreutils base64, run with the same arguments in
// the C locale: the same message on standard error (with the program's name),
// the same status, and line breaks in the same places of standard output.
TEST(Layercode, OptionsAndErrorsAsBase64GivesThem) {
  set_environment("LC_ALL", "C");
  const std::string text = "Hello world";
  const std::string code = layer3_of(text);
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
    std::string err;
    int status;
  } rows[] = {
      // Wrap sizes: blanks and a sign before the digits; too large for a
      // line means no breaks and no final one, as 0 does.
      {{"-w", "18446744073709551615"}, text, code, "", 0},
      {{"-w", "1000000000000000000000000000000"}, text, code, "", 0},
      {{"-w", "-0"}, text, code, "", 0},
      {{"-w", "9223372036854775807"}, text, code + "\n", "", 0},
      {{"-w", " +7"}, text, wrapped(code, 7), "", 0},
      {{"-w", "007"}, text, wrapped(code, 7), "", 0},
      {{"-w", "x"}, text, "", "layercode: invalid wrap size: 'x'\n", 1},
      {{"-w", "-5"}, text, "", "layercode: invalid wrap size: '-5'\n", 1},
      {{"-w", "5 "}, text, "", "layercode: invalid wrap size: '5 '\n", 1},
      {{"-w", "0x5"}, text, "", "layercode: invalid wrap size: '0x5'\n", 1},
      {{"-w", "-99999999999999999999999"},
       text,
       "",
       "layercode: invalid wrap size: '-99999999999999999999999'\n",
       1},
      {{"--wrap=a'b\n"}, text, "", "layercode: invalid wrap size: 'a\\'b\\n'\n", 1},
      {{"-x"}, text, "", "layercode: invalid option -- 'x'\n" + try_help, 1},
      {{"--wrap"}, text, "", "layercode: option '--wrap' requires an argument\n" + try_help, 1},
  };
  scratch_dir dir;  // where no file of these names exists
#ifdef _WIN32
  // base64 is a POSIX system's program: the comparison is made there.
  const bool have_base64 = false;
#else
  const bool have_base64 = fs::exists("/usr/bin/base64");
#endif
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    const run_result r = run_layercode({row.arguments, row.input, dir.path()});
    EXPECT_TRUE(same_text(r.out, row.out));
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
    if (!have_base64) continue;
    const run_result b = run("/usr/bin/base64", {row.arguments, row.input, dir.path()});
    EXPECT_EQ(as_layercode_said_it(b.err), r.err) << "base64 says otherwise";
    EXPECT_EQ(b.status, r.status);
    EXPECT_EQ(std::count(b.out.begin(), b.out.end(), '\n') == 0,
              std::count(r.out.begin(), r.out.end(), '\n') == 0);
    EXPECT_EQ(b.out.empty() || b.out.back() == '\n', r.out.empty() || r.out.back() == '\n');
  }
}

// Names and arguments in messages as coreutils shows them in the same
// locale: in the C locale only ASCII is printed, in a UTF-8 locale every
// printable character is, between the quotes that locale uses; an escape is
// only for what cannot be printed, and a message is always one line. A file
// name is quoted only when a shell would not read it back unchanged. Windows
// shows a name as it is. Each row is also given to base64 where it is.
TEST(Layercode, NamesAndArgumentsAsCoreutilsShowsThemInTheLocale) {
  const auto missing = [](std::string_view shown) {
    return "layercode: " + std::string(shown) + ": No such file or directory\n";
  };
  const auto wrap = [](std::string_view shown) {
    return "layercode: invalid wrap size: " + std::string(shown) + "\n";
  };
  const auto extra = [](std::string_view shown) {
    return "layercode: extra operand " + std::string(shown) + "\n" + try_help;
  };
  const struct {
    std::vector<std::string> arguments;
    std::string c;     // standard error in the C locale
    std::string utf8;  // in C.UTF-8
    std::string win;   // on Windows; empty where its command line cannot carry the bytes
    bool like_base64 = true;
  } rows[] = {
      {{"plain-name_1.txt"},
       missing("plain-name_1.txt"),
       missing("plain-name_1.txt"),
       missing("plain-name_1.txt")},
      {{"a\nb"}, missing(R"('a'$'\n''b')"), missing(R"('a'$'\n''b')"), missing(R"('a\nb')")},
      {{"a b"}, missing("'a b'"), missing("'a b'"), missing("a b")},
      {{"it's"}, missing(R"("it's")"), missing(R"("it's")"), missing("it's")},
      {{"it's $HOME"},
       missing(R"('it'\''s $HOME')"),
       missing(R"('it'\''s $HOME')"),
       missing("it's $HOME")},
      {{"~x"}, missing("'~x'"), missing("'~x'"), missing("~x")},
      {{"x~"}, missing("x~"), missing("x~"), missing("x~")},
      {{"\t'"}, missing(R"(''$'\t'\''')"), missing(R"(''$'\t'\''')"), missing(R"('\t\'')")},
      {{""}, missing("''"), missing("''"), missing("''")},
      {{"-d", "a*"}, missing("'a*'"), missing("'a*'"), missing("a*")},
      {{"a\\b"}, missing(R"('a\b')"), missing(R"('a\b')"), missing(R"(a\b)")},
      {{"fehlt_\u00fc.txt"},
       missing(R"('fehlt_'$'\303\274''.txt')"),
       missing("fehlt_\u00fc.txt"),
       missing("fehlt_\u00fc.txt")},
      {{"caf\u00e9"}, missing(R"('caf'$'\303\251')"), missing("caf\u00e9"), missing("caf\u00e9")},
      {{"\u00fc's"},
       missing(R"(''$'\303\274'\''s')"),
       missing("\"\u00fc's\""),
       missing("\u00fc's")},
      {{"\u00e9\""}, missing(R"(''$'\303\251''"')"), missing("'\u00e9\"'"), missing("\u00e9\"")},
      {{"a\u2019b \U0001f600"},
       missing(R"('a'$'\342\200\231''b '$'\360\237\230\200')"),
       missing("'a\u2019b \U0001f600'"),
       missing("a\u2019b \U0001f600")},
      // Not printable in any locale: a control character of Unicode (NEL),
      // a sequence cut short, bytes that begin no character.
      {{"\u0085"},
       missing(R"(''$'\302\205')"),
       missing(R"(''$'\302\205')"),
       missing(R"('\302\205')")},
      {{"caf\xc3"}, missing(R"('caf'$'\303')"), missing(R"('caf'$'\303')"), ""},
      {{"\xe2\x80x"}, missing(R"(''$'\342\200''x')"), missing(R"(''$'\342\200''x')"), ""},
      {{"\xed\xa0\x80\xff"},
       missing(R"(''$'\355\240\200\377')"),
       missing(R"(''$'\355\240\200\377')"),
       ""},
      // Arguments: between the locale's quotes, with a backslash before a
      // backslash and before the closing quote.
      {{"-w", "x"}, wrap("'x'"), wrap("\u2018x\u2019"), wrap("'x'")},
      {{"-w", "\u00fc"}, wrap(R"('\303\274')"), wrap("\u2018\u00fc\u2019"), wrap("'\u00fc'")},
      {{"--wrap=a'b\n"}, wrap(R"('a\'b\n')"), wrap("\u2018a'b\\n\u2019"), wrap(R"('a\'b\n')")},
      {{"-w", "a\u2019b\\"},
       wrap(R"('a\342\200\231b\\')"),
       wrap("\u2018a\\\u2019b\\\\\u2019"),
       wrap("'a\u2019b\\\\'")},
      {{"-w", "\u2018\u0085"},
       wrap(R"('\342\200\230\302\205')"),
       wrap("\u2018\u2018\\302\\205\u2019"),
       wrap("'\u2018\\302\\205'")},
      {{"a", "b\nc"}, extra(R"('b\nc')"), extra("\u2018b\\nc\u2019"), extra(R"('b\nc')")},
      {{"a", "b \u00fc"},
       extra(R"('b \303\274')"),
       extra("\u2018b \u00fc\u2019"),
       extra("'b \u00fc'")},
      {{"a\x7f"
        "b"},
       missing(R"('a'$'\177''b')"),
       missing(R"('a'$'\177''b')"),
       missing(R"('a\177b')")},
      {{"-w",
        "a\x7f"
        "b"},
       wrap(R"('a\177b')"),
       wrap("\u2018a\\177b\u2019"),
       wrap(R"('a\177b')")},
      // getopt's own messages show the option as it was given, where it can
      // be printed; else it is quoted as a file name is.
      {{"--x\u00fc"},
       "layercode: unrecognized option '--x'$'\\303\\274'\n" + try_help,
       "layercode: unrecognized option '--x\u00fc'\n" + try_help,
       "layercode: unrecognized option '--x\u00fc'\n" + try_help,
       false},
      {{"--\x1b]2;X\a"},
       "layercode: unrecognized option '--'$'\\033'']2;X'$'\\a'\n" + try_help,
       "layercode: unrecognized option '--'$'\\033'']2;X'$'\\a'\n" + try_help,
       "layercode: unrecognized option '--\\033]2;X\\a'\n" + try_help,
       false},
      {{"--=\x9b"},
       "layercode: option '--='$'\\233' is ambiguous; possibilities: '--decode' "
       "'--ignore-garbage' '--wrap' '--layer' '--help' '--version'\n" +
           try_help,
       "layercode: option '--='$'\\233' is ambiguous; possibilities: '--decode' "
       "'--ignore-garbage' '--wrap' '--layer' '--help' '--version'\n" +
           try_help,
       "",
       false},
      {{"-\n"},
       "layercode: invalid option -- ''$'\\n'\n" + try_help,
       "layercode: invalid option -- ''$'\\n'\n" + try_help,
       "layercode: invalid option -- '\\n'\n" + try_help,
       false},
      {{"-d\x7f"},
       "layercode: invalid option -- ''$'\\177'\n" + try_help,
       "layercode: invalid option -- ''$'\\177'\n" + try_help,
       "layercode: invalid option -- '\\177'\n" + try_help,
       false},
      {{"--layer=\u00fc"},
       "layercode: invalid layer: '\\303\\274' (1, 2 or 3)\n" + try_help,
       "layercode: invalid layer: \u2018\u00fc\u2019 (1, 2 or 3)\n" + try_help,
       "layercode: invalid layer: '\u00fc' (1, 2 or 3)\n" + try_help,
       false},
  };
  scratch_dir dir;  // where no file of these names exists
#ifdef _WIN32
  for (const auto& row : rows) {
    if (row.win.empty()) continue;
    SCOPED_TRACE(row.arguments.back());
    const run_result r = run_layercode({row.arguments, "", dir.path()});
    EXPECT_EQ(r.err, row.win);
    EXPECT_EQ(r.status, 1);
  }
#else
  const bool have_base64 = fs::exists("/usr/bin/base64");
  const bool have_utf8 = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
  std::setlocale(LC_ALL, "C");
  for (const std::string locale : {"C", "C.UTF-8"}) {
    if (locale != "C" && !have_utf8) continue;
    set_environment("LC_ALL", locale);
    for (const auto& row : rows) {
      SCOPED_TRACE(locale + ": " + row.arguments.back());
      const run_result r = run_layercode({row.arguments, "", dir.path()});
      EXPECT_EQ(r.err, locale == "C" ? row.c : row.utf8);
      EXPECT_EQ(r.status, 1);
      if (!have_base64 || !row.like_base64) continue;
      const run_result b = run("/usr/bin/base64", {row.arguments, "", dir.path()});
      EXPECT_EQ(as_layercode_said_it(b.err), r.err) << "base64 says otherwise";
      EXPECT_EQ(b.status, r.status);
    }
  }
  set_environment("LC_ALL", "C");
  if (!have_utf8) GTEST_SKIP() << "no C.UTF-8 locale here: only the C locale was tried";
#endif
}

TEST(Layercode, FileAndOutputErrors) {
  scratch_dir dir;
  const fs::path missing = dir.path() / "missing.txt";
  const run_result r1 = run_layercode({{missing.string()}});
  EXPECT_EQ(r1.err, "layercode: " + missing.string() + ": No such file or directory\n");
  EXPECT_EQ(r1.status, 1);

  for (const char* mode : {"", "-w0", "-d"}) {
    std::vector<std::string> args = {dir.path().string()};
    if (*mode) args.insert(args.begin(), mode);
    const run_result r2 = run_layercode({args});
    EXPECT_TRUE(same_text(r2.out, ""));
    EXPECT_EQ(r2.err, "layercode: " + dir.path().string() + ": Is a directory\n");
    EXPECT_EQ(r2.status, 1);
  }

  // A full disk: the error is the write's, in both directions and for --help.
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no /dev/full: the full disk is tried on POSIX only";
#endif
  const std::string text = prose(300000);
  const std::string code = layer3_of(text);
  for (const auto& [args, input] : {std::pair<std::vector<std::string>, std::string>{{}, text},
                                    {{"-d"}, code},
                                    {{"--help"}, ""},
                                    {{"--version"}, ""},
                                    {{}, "Hi"}}) {
    run_options o{args, input};
    o.stdout_path = "/dev/full";
    const run_result r = run_layercode(o);
    EXPECT_EQ(r.err, "layercode: write error: No space left on device\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Standard output that is the input file, not empty, is refused before any
// byte is written, as cat refuses it: else the filter would read what it
// appends, again and again, until the disk is full. An output that the shell
// has emptied first is no such loop. The shell's file size limit stops such
// a loop early.
TEST(Layercode, AnInputFileThatIsTheOutputIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "redirects standard output by a POSIX shell";
#else
  const std::string hi = layer3_of("Hi");
  const struct {
    const char* command;
    std::string before;
    std::string err;
    std::string after;
  } cases[] = {
      {"\"$0\" f >>f", "Hi", "layercode: f: input file is output file\n", "Hi"},
      {"\"$0\" <f >>f", "Hi", "layercode: -: input file is output file\n", "Hi"},
      {"\"$0\" -d 'a f' >>'a f'", hi, "layercode: 'a f': input file is output file\n", hi},
      {"\"$0\" f 1<>f", "Hi", "layercode: f: input file is output file\n", "Hi"},
      {"\"$0\" f >f", "Hi", "", ""},
      // Standard input already read to its end, or not.
      {"sh -c 'read x; exec \"$0\"' \"$0\" <f >>f", "Hi", "", "Hi"},
      {"sh -c 'read x; exec \"$0\"' \"$0\" <f >>f", "Hi\nthere",
       "layercode: -: input file is output file\n", "Hi\nthere"},
      {"\"$0\" f >>g", "Hi", "", "Hi"},
      // A closed standard output: the file opened takes its descriptor.
      {"\"$0\" f >&-", "Hi", "layercode: write error: " + std::string(std::strerror(EBADF)) + "\n",
       "Hi"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const std::string name = std::string(c.command).find("a f") != std::string::npos ? "a f" : "f";
    dir.write(name, c.before);
    run_options options{
        {"-c", std::string("ulimit -f 2048; exec ") + c.command, layercode_program()},
        "",
        dir.path()};
    options.deadline_seconds = 20;
    const run_result r = run("/bin/sh", options);
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.command;
    EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / name), c.after)) << c.command;
  }
#endif
}

// However little memory there is, the filter starts and says that it has run
// out, or the loader says it cannot load it: never an abort or a death by
// signal.
TEST(Layercode, TooLittleMemoryToRunIsSaidInOneLine) {
#ifdef _WIN32
  GTEST_SKIP() << "no limit on a child's address space here (Wine enforces no job limits)";
#else
  if (const std::string why = cannot_limit_address_space(); !why.empty()) GTEST_SKIP() << why;
  std::size_t said = 0;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"-w", "0", "--layer=2", "-"}}) {
    sweep_address_space(layercode_program(), {arguments, prose(1000)},
                        [&](std::size_t limit, const run_result& r) {
                          const std::size_t kib = limit >> 10;
                          if (r.status == 127 || r.status == 0) return;
                          ++said;
                          EXPECT_EQ(r.status, 1) << kib << " KiB: " << r.err;
                          EXPECT_EQ(r.err, "layercode: memory exhausted\n") << kib << " KiB";
                        });
  }
  EXPECT_GT(said, 0u) << "no limit tried is between the loader's and the program's";
#endif
}

// As a filter, layercode keeps the pipeline conventions of base64: a reader
// that goes away ends it by SIGPIPE, silently. Every other failed write is
// said, a file size limit and a full disk included, and ends the run even
// when the input never would.
TEST(Layercode, AFailedWriteEndsTheFilter) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs, /dev/zero, /dev/full or file size limits";
#else
  scratch_dir dir;
  {
    fifo_reader head(dir.path() / "out", 100);
    run_options o{{"/dev/zero"}};
    o.stdout_path = (dir.path() / "out").string();
    o.deadline_seconds = 20;
    const run_result r = run_layercode(o);
    EXPECT_EQ(head.got().size(), 100u);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 128 + SIGPIPE);
  }
  const std::string text = prose(300000);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string stdout_path;
    std::size_t file_size;
    std::string err;
  } cases[] = {
      {"endless input into a full disk",
       {"/dev/zero"},
       "",
       "/dev/full",
       0,
       "layercode: write error: No space left on device\n"},
      {"encoding past a file size limit",
       {},
       text,
       "code",
       1000,
       "layercode: write error: File too large\n"},
      {"decoding past a file size limit",
       {"-d"},
       layer3_of(text),
       "bytes",
       1000,
       "layercode: write error: File too large\n"},
  };
  for (const auto& c : cases) {
    run_options o{c.arguments, c.input, dir.path()};
    o.stdout_path = (dir.path() / c.stdout_path).string();  // kept when absolute
    o.file_size = c.file_size;
    o.deadline_seconds = 20;
    const run_result r = run_layercode(o);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
#endif
}

// A named pipe given as the file is waited for until a program opens it to
// write, as cat waits: the filter then reads everything that comes. One that
// opened the pipe without waiting would find it empty and end at once.
TEST(Layercode, ANamedPipeIsReadOnceItsWriterComes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system";
#else
  scratch_dir dir;
  const fs::path fifo = dir.path() / "later";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string text = prose(200000);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Without a wait: a filter that has ended already left no reader.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  run_options o{{"-w0", fifo.string()}};
  o.deadline_seconds = 20;
  const run_result r = run_layercode(o);
  writer.join();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_text(r.out, layer3_of(text)));
#endif
}

// The last write, of what only the end of the input lets out (the last
// code characters, the last line break, the last bytes), fails as any other:
// under a file size limit one byte short of the whole output.
TEST(Layercode, AFailedLastWriteIsSaid) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limits";
#else
  scratch_dir dir;
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
  } cases[] = {
      {"no line breaks", {"-w", "0"}, "Hi"},
      {"no line breaks after a long input", {"-w", "0"}, prose(100000) + "Hi"},
      {"lines", {}, prose(1000)},
      {"decoding", {"-d"}, layer3_of(prose(1000))},
  };
  for (const auto& c : cases) {
    const run_result whole = run_layercode({c.arguments, c.input});
    ASSERT_EQ(whole.status, 0) << c.name << ": " << whole.err;
    ASSERT_GT(whole.out.size(), 1u) << c.name;
    run_options o{c.arguments, c.input, dir.path()};
    o.stdout_path = (dir.path() / "out").string();
    o.file_size = whole.out.size() - 1;
    const run_result r = run_layercode(o);
    EXPECT_EQ(r.err, "layercode: write error: File too large\n") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
#endif
}

#ifndef _WIN32
// A named pipe whose writer stays: the reader takes what it holds and then
// waits for more, as it does on a pipe from a program that is still running.
class pipe_that_stays_open {
 public:
  pipe_that_stays_open(const fs::path& path, std::string_view content) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Open for reading too, so that neither end waits for the other.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  }
  ~pipe_that_stays_open() {
    if (fd_ >= 0) ::close(fd_);
  }
  pipe_that_stays_open(const pipe_that_stays_open&) = delete;
  pipe_that_stays_open& operator=(const pipe_that_stays_open&) = delete;

 private:
  int fd_ = -1;
};

// A failed write ends the filter at once, in both directions, even while
// its input has not ended and may never end.
#endif

TEST(Layercode, AFailedWriteEndsTheFilterBeforeItsInputEnds) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs or /dev/full";
#else
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
  } cases[] = {
      {"encoding", {}, prose(4096)},
      {"encoding without line breaks", {"-w0"}, prose(4096)},
      // The code of 1024 zero bytes.
      {"decoding", {"-d"}, std::string(4096, '2')},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const pipe_that_stays_open in(dir.path() / "in", c.input);
    run_options o{c.arguments};
    o.stdin_path = (dir.path() / "in").string();
    o.stdout_path = "/dev/full";
    o.deadline_seconds = 20;
    const run_result r = run_layercode(o);
    EXPECT_EQ(r.err, "layercode: write error: No space left on device\n") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
#endif
}

TEST(Layercode, AnUnreadableFileIsNamed) {
  if (const std::string why = cannot_keep_a_user_out(); !why.empty()) GTEST_SKIP() << why;
  scratch_dir dir;
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  const fs::path secret = dir.write("secret.txt", "no one may read this");
  fs::permissions(secret, fs::perms::none);
  run_options o{{secret.string()}};
  o.unprivileged = true;
  const run_result r = run_layercode(o);
  EXPECT_TRUE(same_text(r.out, ""));
  EXPECT_EQ(r.err, "layercode: " + secret.string() + ": Permission denied\n");
  EXPECT_EQ(r.status, 1);
}

// Every kernel this processor can run, chosen as users can choose one: the
// same code, wrapped at any width, and the same bytes back.
TEST(Layercode, EveryKernelCodesWrapsAndDecodesAlike) {
  const std::string text = random_bytes(150000, 8) + prose(70000);
  const std::string code = layer3_of(text);
  for (const kernel k : available_kernels()) {
    set_environment("FILE_SCANNER_KERNEL", std::string(kernel_name(k)));
    for (const char* cols : {"0", "1", "31", "32", "33", "76"}) {
      SCOPED_TRACE(std::string(kernel_name(k)) + " -w " + cols);
      const run_result enc = run_layercode({{"-w", cols}, text});
      EXPECT_TRUE(same_text(enc.out, wrapped(code, std::stoul(cols))));
      EXPECT_EQ(enc.status, 0);
      EXPECT_TRUE(same_text(run_layercode({{"-d"}, enc.out}).out, text));
    }
    const run_result cut = run_layercode({{"-d"}, code.substr(0, 100000) + "!"});
    EXPECT_TRUE(same_text(cut.out, whole_bytes(code.substr(0, 100000))));
    EXPECT_EQ(cut.status, 1);
  }
  set_environment("FILE_SCANNER_KERNEL", std::nullopt);
}

TEST(Layercode, StreamsAcrossBufferBoundaries) {
  // Input is read in blocks of 64 KiB, and a block of at least 4 KiB is
  // encoded in four lanes (a whole block's lanes start every 16 KiB); sizes
  // around both, and several blocks.
  const std::size_t block = 64 * 1024;
  const std::size_t sizes[] = {4095,      4096,      4097,          block - 1,       block,
                               block + 1, 2 * block, 2 * block + 3, 5 * block + 4097};
  scratch_dir dir;
  for (std::size_t size : sizes) {
    for (const std::string& text : {random_bytes(size, static_cast<unsigned>(size)), prose(size)}) {
      SCOPED_TRACE(size);
      const fs::path file = dir.write("in.txt", text);
      const std::string code = layer3_of(text);
      const run_result from_file = run_layercode({{"-w0", file.string()}});
      EXPECT_TRUE(same_text(from_file.out, code));
      // Through a pipe, reads come in pieces of any size.
      EXPECT_TRUE(same_text(run_layercode({{"-w0"}, text}).out, code));
      EXPECT_TRUE(same_text(run_layercode({{"--layer=1", "-w0"}, text}).out, layer1_of(text)));
      EXPECT_TRUE(same_text(run_layercode({{"--layer=2", "-w0"}, text}).out, layer2_of(text)));
      EXPECT_TRUE(same_text(run_layercode({{"-d", "-"}, code}).out, text));
    }
  }

  // Greedy pairs that straddle two blocks. Each 0x55 is the layer-1 digits
  // 3333, 0x54 is 3332 and 0x95 is 4333. Before a 0x95, the last 3 of a 0x55
  // and the 4 make a layer-2 pair; after a 0x54, its 2 and the 4 stay apart
  // in layer 2 and make a layer-3 pair. Both fall on a block's edge.
  ASSERT_EQ(layer2_rows.pairs[1].first, '3');
  ASSERT_EQ(layer2_rows.pairs[1].second, '4');
  ASSERT_EQ(layer3_rows.pairs[0].first, '2');
  ASSERT_EQ(layer3_rows.pairs[0].second, '4');
  for (std::size_t at : {block, 2 * block, block / 4}) {
    for (const char before : {'\x55', '\x54'}) {
      std::string text(at - 1, '\x55');
      text += before;
      text += "\x95\x95";
      text += std::string(block, '\x55');
      SCOPED_TRACE(at);
      const std::string code = layer3_of(text);
      ASSERT_EQ(code.substr(4 * at - 3, 5), before == '\x55' ? "33733" : "33a33");
      const fs::path file = dir.write("pair.txt", text);
      EXPECT_TRUE(same_text(run_layercode({{"-w0", file.string()}}).out, code));
      // Decoding: the code shifted against the blocks' edges.
      for (std::size_t cut : {block - 1, block, block + 1}) {
        std::string shifted = std::string(cut, '\n') + code;
        EXPECT_TRUE(same_text(run_layercode({{"-d"}, shifted}).out, text));
      }
    }
  }
}

// Into a pipe, the encoder reads as much at once as gives about three tenths
// of a pipe's buffer in code, and from a pipe the decoder reads a whole
// buffer, once the buffers are widened as far as the system lets them be:
// sizes around those blocks too. Where pipes cannot be widened the blocks
// stay 64 KiB, which the test above covers.
TEST(Layercode, StreamsAcrossTheBlocksOfWidenedPipes) {
  std::size_t widest = 0;
#ifdef __linux__
  if (std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    if (std::fscanf(limit, "%zu", &widest) != 1) widest = 0;
    std::fclose(limit);
  }
#endif
  if (widest <= 64 * 1024) GTEST_SKIP() << "pipes are not widened here";
  const std::size_t encode_block = std::max<std::size_t>(64 * 1024, widest / 32 * 3 / 4096 * 4096);
  const std::size_t decode_block = widest / 4096 * 4096;
  for (const std::size_t size : {encode_block - 1, encode_block + 1, 2 * encode_block + 5}) {
    SCOPED_TRACE(size);
    const std::string text = random_bytes(size, static_cast<unsigned>(size));
    const std::string code = layer3_of(text);
    EXPECT_EQ(run_layercode({{"-w0"}, text}).out, code);
    EXPECT_EQ(run_layercode({{"-w", "76"}, text}).out, wrapped(code, 76));
    for (std::size_t cut : {decode_block - 1, decode_block + 1}) {
      EXPECT_EQ(run_layercode({{"-d"}, std::string(cut % code.size(), '\n') + code}).out, text);
    }
  }
}

#ifdef F_GETPIPE_SZ
// Both pipes a filter sits between are widened, as far as this process may
// widen one: its output's, as its reader sees it, and its input's.
TEST(Layercode, WidensBothOfItsPipes) {
  int probe[2];
  ASSERT_EQ(::pipe(probe), 0);
  const std::size_t widest = platform::widen_pipe(probe[1]);
  ::close(probe[0]);
  ::close(probe[1]);
  if (widest <= 64 * 1024) GTEST_SKIP() << "pipes are not widened here";
  const std::string text = random_bytes(1 << 20, 26);
  const std::string code = layer3_of(text);
  for (const bool decode : {false, true}) {
    SCOPED_TRACE(decode ? "decode" : "encode");
    testing::pipe_session session(layercode_program(), {decode ? std::vector<std::string>{"-d"}
                                                               : std::vector<std::string>{"-w0"}});
    session.send(decode ? code : text);
    // Output has come: the pipes were set up before the first read.
    ASSERT_TRUE(session.wait_for(decode ? text.substr(0, 64) : code.substr(0, 64)));
    ASSERT_GE(session.output_end(), 0);
    EXPECT_EQ(::fcntl(session.output_end(), F_GETPIPE_SZ), static_cast<int>(widest))
        << "standard output";
    ASSERT_GE(session.input_end(), 0);
    EXPECT_EQ(::fcntl(session.input_end(), F_GETPIPE_SZ), static_cast<int>(widest))
        << "standard input";
    const testing::run_result r = session.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text(r.out, decode ? text : code));
  }
}
#endif

}  // namespace
}  // namespace file_scanner
