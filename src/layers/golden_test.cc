// A stored code must stay decodable: tests/golden holds a text and the code
// that the program made of it, and these tests fail as soon as a change to
// the tables or the layers would give another code or read the stored one
// differently.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "bittext/bits.h"
#include "layers/decode.h"
#include "support/dialogue_text.h"
#include "support/process.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace file_scanner {
namespace {

using namespace testing;

struct golden_pair {
  std::string text, code;
};

const golden_pair& golden() {
  static const golden_pair pair = [] {
    const std::filesystem::path dir = FILE_SCANNER_GOLDEN_DIR;
    return golden_pair{scratch_dir::read(dir / "letter.txt"),
                       scratch_dir::read(dir / "letter.code")};
  }();
  return pair;
}

TEST(Golden, TheTextStillHasWhatItIsThereFor) {
  // A checkout that rewrites line ends or encodings would quietly weaken the
  // pair; these are the features it is made to carry.
  const std::string& text = golden().text;
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_NE(text.find('\t'), std::string::npos);
  EXPECT_TRUE(std::any_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  EXPECT_FALSE(golden().code.empty());
}

TEST(Golden, EncodingGivesTheStoredCode) {
  EXPECT_TRUE(same_text(layer3_of(golden().text), golden().code));
  // The codes of the example session in README.md.
  EXPECT_TRUE(same_text(layer2_of("Hi"), "3242743"));
  EXPECT_TRUE(same_text(layer3_of("Hi"), "3a2743"));
}

TEST(Golden, TheStoredCodeDecodesToTheText) {
  const std::string& code = golden().code;
  EXPECT_TRUE(same_text(pack_text(decode_code(code)), golden().text));
  std::string layer2, layer1, bits;
  decode_level(decode_level2_table, code, layer2);
  decode_level(decode_level1_table, layer2, layer1);
  decode_level(decode_level0_table, layer1, bits);
  EXPECT_TRUE(same_text(pack_text(bits), golden().text));
}

TEST(Golden, TheProgramWritesAndReadsTheStoredCode) {
  scratch_dir dir;
  dir.write("letters/letter.txt", golden().text);
  const run_result enc =
      run_program({{(dir.path() / "letters").string()}, "1\n2\n5\n", dir.path()});
  EXPECT_EQ(enc.status, 0);
  EXPECT_NE(enc.out.find(encrypted(golden().code)), std::string::npos);

  const run_result dec = run_program({{}, "x\nx\n4\n" + golden().code + "\nC\n", dir.path()});
  EXPECT_EQ(dec.status, 0);
  EXPECT_EQ(dec.err, "");
  EXPECT_TRUE(same_text(scratch_dir::read(dir.path() / "Original data.txt"), golden().text));
}

}  // namespace
}  // namespace file_scanner
