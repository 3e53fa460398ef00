// layercode as users meet it: the built program with real standard input,
// output and exit status, beside file_scanner on the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "bittext/bits.h"
#include "layers/decode.h"
#include "layers/encode.h"
#include "support/dialogue_text.h"
#include "support/process.h"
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

    EXPECT_EQ(run_layercode({{"-w", "0", file.string()}}).out, shown.layer3);
    EXPECT_EQ(run_layercode({{"--layer=2", "-w0", file.string()}}).out, shown.layer2);
    // The default wraps at 76 with a final line break, from a file or stdin.
    for (const run_options& o :
         {run_options{{file.string()}}, run_options{{}, text}, run_options{{"-"}, text}}) {
      const run_result r = run_layercode(o);
      EXPECT_EQ(r.out, wrapped(shown.layer3, 76));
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
        EXPECT_EQ(dec.out, text);
        EXPECT_EQ(dec.err, "");
        EXPECT_EQ(dec.status, 0);
      }
    }
  }
  // The layers' own texts, made by the core, decode too.
  const std::string text = every_byte();
  for (const std::string& code : {layer1_of(text), layer2_of(text), layer3_of(text)}) {
    EXPECT_EQ(run_layercode({{"--decode"}, code}).out, text);
  }
}

TEST(Layercode, InvalidInputWithAndWithoutIgnoreGarbage) {
  const std::string hi = layer3_of("Hi");
  const auto cut = [&](std::size_t at, std::string_view mark) {
    return hi.substr(0, at) + std::string(mark) + hi.substr(at);
  };
  const struct {
    const char* name;
    std::string code;
    bool valid;          // without -i: decodes, or "invalid input" and status 1
    std::string output;  // with -i, and without it when valid
  } cases[] = {
      {"the code alone", hi, true, "Hi"},
      {"a final line break", hi + "\n", true, "Hi"},
      {"line breaks anywhere", "\n" + cut(2, "\n\n").insert(1, "\n") + "\n", true, "Hi"},
      {"nothing", "", true, ""},
      {"only line breaks", "\n\n", true, ""},
      {"a carriage return, as base64 -d sees it", hi + "\r\n", false, "Hi"},
      {"blanks between characters", cut(1, " ") + " ", false, "Hi"},
      {"an upper-case letter is not code", cut(2, "A"), false, "Hi"},
      {"a zero byte", cut(3, std::string_view("\0", 1)), false, "Hi"},
      {"a byte above 127", cut(3, "\xe9"), false, "Hi"},
      {"a bit text is no code", "0100100001101001", false, ""},
      {"a truncated code", hi.substr(0, 2), false, pack_text(decode_code(hi.substr(0, 2)))},
      {"one character short", hi.substr(0, hi.size() - 1), false,
       pack_text(decode_code(hi.substr(0, hi.size() - 1)))},
      {"a single a", "a", false, pack_text(decode_code("a"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result strict = run_layercode({{"-d"}, c.code});
    if (c.valid) {
      EXPECT_EQ(strict.out, c.output);
      EXPECT_EQ(strict.err, "");
      EXPECT_EQ(strict.status, 0);
    } else {
      EXPECT_EQ(strict.err, "layercode: invalid input\n");
      EXPECT_EQ(strict.status, 1);
    }
    for (const char* flag : {"-i", "--ignore-garbage"}) {
      const run_result lax = run_layercode({{"-d", flag}, c.code});
      EXPECT_EQ(lax.out, c.output);
      EXPECT_EQ(lax.err, "");
      EXPECT_EQ(lax.status, 0);
    }
  }
}

TEST(Layercode, IgnoringGarbageDecodesAsTheDecryptPromptDoes) {
  const std::string lines[] = {
      "3 2 4 2 6 4 3\r",
      "32A426B43 junk 0189",
      layer3_of("Hello") + "5",  // a last byte to complete with zero bits
      layer2_of("x").substr(1),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    scratch_dir dir;
    const run_result prompt = run_program({{}, "x\nx\n4\n" + line + "\nC\n", dir.path()});
    ASSERT_EQ(prompt.status, 0);
    EXPECT_EQ(run_layercode({{"-di"}, line}).out,
              scratch_dir::read(dir.path() / "Original data.txt"));
  }
}

TEST(Layercode, OptionsAndUsageErrors) {
  const std::string version = "layercode (file_scanner) 1.0.0\n";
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
      {{"-w", "x"}, "Hi", "", "layercode: invalid wrap size: 'x'\n" + try_help, 1},
      {{"-w", "-1"}, "Hi", "", "layercode: invalid wrap size: '-1'\n" + try_help, 1},
      {{"--wrap="}, "Hi", "", "layercode: invalid wrap size: ''\n" + try_help, 1},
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
      {{"-w", "99999999999999999999999"}, "Hi", hi + "\n", "", 0},
      {{"--layer=1", "-w0"}, "Hi", layer1_of("Hi"), "", 0},
      {{"-di"}, hi + "\r\n", "Hi", "", 0},
      {{"--dec", "--ign"}, hi + "\r\n", "Hi", "", 0},
      {{"-d", "-w", "2", "--layer=1"}, hi, "Hi", "", 0},  // encoding options do nothing
      {{"--", "-"}, "Hi", hi + "\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const run_result r = run_layercode({c.arguments, c.input});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  const run_result help = run_layercode({{"--help"}});
  EXPECT_EQ(help.out.rfind("Usage: layercode [OPTION]... [FILE]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--ignore-garbage"), std::string::npos);
  EXPECT_EQ(help.status, 0);
}

TEST(Layercode, FileAndOutputErrors) {
  scratch_dir dir;
  const fs::path missing = dir.path() / "missing.txt";
  const run_result r1 = run_layercode({{missing.string()}});
  EXPECT_EQ(r1.err, "layercode: " + missing.string() + ": No such file or directory\n");
  EXPECT_EQ(r1.status, 1);

  for (const char* mode : {"", "-d"}) {
    std::vector<std::string> args = {dir.path().string()};
    if (*mode) args.insert(args.begin(), mode);
    const run_result r2 = run_layercode({args});
    EXPECT_EQ(r2.out, "");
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

TEST(Layercode, AnUnreadableFileIsNamed) {
  if (const std::string why = cannot_keep_a_user_out(); !why.empty()) GTEST_SKIP() << why;
  scratch_dir dir;
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  const fs::path secret = dir.write("secret.txt", "no one may read this");
  fs::permissions(secret, fs::perms::none);
  run_options o{{secret.string()}};
  o.unprivileged = true;
  const run_result r = run_layercode(o);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "layercode: " + secret.string() + ": Permission denied\n");
  EXPECT_EQ(r.status, 1);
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
      EXPECT_EQ(from_file.out, code);
      // Through a pipe, reads come in pieces of any size.
      EXPECT_EQ(run_layercode({{"-w0"}, text}).out, code);
      EXPECT_EQ(run_layercode({{"--layer=1", "-w0"}, text}).out, layer1_of(text));
      EXPECT_EQ(run_layercode({{"--layer=2", "-w0"}, text}).out, layer2_of(text));
      EXPECT_EQ(run_layercode({{"-d", "-"}, code}).out, text);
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
      EXPECT_EQ(run_layercode({{"-w0", file.string()}}).out, code);
      // Decoding: the code shifted against the blocks' edges.
      for (std::size_t cut : {block - 1, block, block + 1}) {
        std::string shifted = std::string(cut, '\n') + code;
        EXPECT_EQ(run_layercode({{"-d"}, shifted}).out, text);
      }
    }
  }
}

}  // namespace
}  // namespace file_scanner
