#include "layers/decode.h"

#include <gtest/gtest.h>
#include "support/same_text.h"

#include <map>
#include <random>
#include <string>

#include "bittext/bits.h"
#include "layers/encode.h"

namespace file_scanner {
namespace {

struct layered {
  std::string bits, layer1, layer2, layer3;
};

layered encode_all(std::string_view bytes) {
  layered l;
  append_bits(bytes, l.bits);
  l.layer1 = encode_layer1_text(l.bits);
  l.layer2 = merge_text(layer2_table, l.layer1);
  l.layer3 = merge_text(layer3_table, l.layer2);
  return l;
}

// The levels one after the other, as plain substitutions.
std::string decode_by_levels(std::string_view code) {
  std::string l2, l1, bits;
  decode_level(decode_level2_table, code, l2);
  decode_level(decode_level1_table, l2, l1);
  decode_level(decode_level0_table, l1, bits);
  return bits;
}

void expect_round_trip(std::string_view bytes) {
  const layered l = encode_all(bytes);
  for (const std::string* code : {&l.layer3, &l.layer2, &l.layer1}) {
    ASSERT_TRUE(testing::same_text(decode_code(*code), l.bits));
    ASSERT_EQ(decode_by_levels(*code), l.bits);
  }
}

TEST(Decode, EveryByteValueRoundTripsFromEveryLayer) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  expect_round_trip(all);
  for (int b = 0; b < 256; ++b) expect_round_trip(std::string(1, static_cast<char>(b)));
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += 5) {
      const char two[] = {static_cast<char>(a), static_cast<char>(b)};
      expect_round_trip(std::string_view(two, 2));
    }
  }
}

TEST(Decode, RandomBytesRoundTrip) {
  std::mt19937 random(20261222);
  for (int trial = 0; trial < 500; ++trial) {
    std::string bytes(random() % 300, '\0');
    // Skewed towards few byte values, so that long runs of one pair row occur.
    const unsigned spread = 1 + random() % 256;
    for (char& b : bytes) b = static_cast<char>(random() % spread);
    expect_round_trip(bytes);
  }
}

TEST(Decode, HiFromEveryLayer) {
  const layered l = encode_all("Hi");
  EXPECT_TRUE(testing::same_text(l.bits, "0100100001101001"));
  EXPECT_EQ(l.layer1.size(), 8u);
  for (const std::string* code : {&l.layer3, &l.layer2, &l.layer1}) {
    EXPECT_TRUE(testing::same_text(decode_code(*code), "0100100001101001"));
  }
}

TEST(Decode, SingleCharacters) {
  // Digits 2 to 5 stand for one bit pair; every code letter or merged digit
  // for exactly the two characters of its pair row.
  for (char d : std::string("2345")) EXPECT_EQ(decode_code(std::string(1, d)).size(), 2u);
  for (const pair_row& row : layer2_rows.pairs) {
    EXPECT_EQ(decode_code(std::string(1, row.code)),
              decode_code(std::string{row.first, row.second}));
    EXPECT_EQ(decode_code(std::string(1, row.code)).size(), 4u);
  }
  for (const pair_row& row : layer3_rows.pairs) {
    EXPECT_EQ(decode_code(std::string(1, row.code)),
              decode_code(std::string{row.first, row.second}));
  }
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(decode_by_levels(one), decode_code(one)) << "character " << c;
    EXPECT_EQ(decode_code(one).size() % 2, 0u);
  }
}

TEST(Decode, ForeignCharactersAreDroppedWhereverTheyStand) {
  const layered l = encode_all("The quick brown fox.\r\n");
  std::string foreign;
  for (int c = 0; c < 256; ++c) {
    if (decode_code(std::string(1, static_cast<char>(c))).empty()) {
      foreign.push_back(static_cast<char>(c));
    }
  }
  EXPECT_EQ(foreign.size(), 256u - 8u);
  std::mt19937 random(3);
  for (int trial = 0; trial < 200; ++trial) {
    std::string noisy;
    for (char ch : l.layer3) {
      while (random() % 3 == 0) noisy.push_back(foreign[random() % foreign.size()]);
      noisy.push_back(ch);
    }
    noisy.push_back(foreign[random() % foreign.size()]);
    ASSERT_TRUE(testing::same_text(decode_code(noisy), l.bits));
    ASSERT_EQ(decode_by_levels(noisy), l.bits);
  }
  // Upper-case letters are not code letters.
  EXPECT_TRUE(testing::same_text(decode_code("A"), ""));
  EXPECT_TRUE(testing::same_text(decode_code("0100100001101001"), ""));
}

TEST(Decode, LongCodesDecodeLikeTheLevels) {
  // Every byte value, code characters most of all, across the decoder's
  // internal blocks.
  std::mt19937 random(9);
  const std::string code_chars = "234567ab";
  for (int trial = 0; trial < 6; ++trial) {
    std::string code(50000 + random() % 9, ' ');
    for (char& ch : code) {
      ch = random() % 8 == 0 ? static_cast<char>(random() % 256)
                             : code_chars[random() % code_chars.size()];
    }
    ASSERT_EQ(decode_code(code), decode_by_levels(code)) << "trial " << trial;
  }
}

TEST(Decode, ChunksNeedNoCarry) {
  const layered l = encode_all("chunked decoding, any split");
  for (std::size_t chunk = 1; chunk <= l.layer3.size(); ++chunk) {
    std::string bits;
    for (std::size_t at = 0; at < l.layer3.size(); at += chunk) {
      decode_code_chunk(std::string_view(l.layer3).substr(at, chunk), bits);
    }
    ASSERT_TRUE(testing::same_text(bits, l.bits)) << "chunks of " << chunk;
  }
}

// The bits each code character stands for, written out by hand from the
// tables: "6" is "22", "7" is "34", "a" is "24", "b" is "35", and the digits
// 2 to 5 are the bit pairs 00 to 11. Every other byte stands for nothing.
const std::map<unsigned char, std::string> code_rules = {
    {'2', "00"},   {'3', "01"},   {'4', "10"},   {'5', "11"},
    {'6', "0000"}, {'7', "0110"}, {'a', "0010"}, {'b', "0111"},
};

std::string decode_by_rules(std::string_view code) {
  std::string bits;
  for (unsigned char c : code) {
    if (const auto rule = code_rules.find(c); rule != code_rules.end()) bits += rule->second;
  }
  return bits;
}

// Bytes that share half their bits with a code character: the same low four
// bits beside other high ones, or the neighbours of "a" and "b".
const std::string near_misses = [] {
  std::string s;
  for (unsigned high = 0; high < 16; ++high) {
    for (unsigned low : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
      const auto c = static_cast<unsigned char>(high << 4 | low);
      if (!code_rules.contains(c)) s.push_back(static_cast<char>(c));
    }
  }
  return s + "0189AB`c";
}();

// A text dense with code characters, with foreign bytes at the given rate,
// half of them near misses.
std::string random_code(std::mt19937& random, std::size_t n, double foreign) {
  static const std::string code = "234567ab";
  std::uniform_real_distribution<double> chance(0, 1);
  std::string s(n, ' ');
  for (char& c : s) {
    if (chance(random) >= foreign) {
      c = code[random() % code.size()];
    } else if (random() % 2) {
      c = near_misses[random() % near_misses.size()];
    } else {
      do c = static_cast<char>(random() % 256);
      while (code_rules.contains(static_cast<unsigned char>(c)));
    }
  }
  return s;
}

TEST(DecodeKernels, BoundIsTheLongestRule) {
  std::size_t longest = 0;
  for (const auto& [c, bits] : code_rules) longest = std::max(longest, bits.size());
  EXPECT_EQ(max_bits_per_code_char, longest);
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_TRUE(testing::same_text(decode_code(one, kernel::plain), decode_by_rules(one)))
        << "byte " << c;
  }
}

// Every kernel against the rules, at every length up to a few vector rounds
// (so that every split into rounds and a tail occurs) and from every start
// within a round, for texts from all code to nearly no code.
TEST(DecodeKernels, EveryKernelFollowsTheRules) {
  std::mt19937 random(151);
  for (const double foreign : {0.0, 0.02, 0.3, 0.9}) {
    const std::string text = random_code(random, 300, foreign);
    for (std::size_t start = 0; start < 32; start += 7) {
      for (std::size_t n = 0; start + n <= text.size(); ++n) {
        const std::string_view code = std::string_view(text).substr(start, n);
        const std::string expected = decode_by_rules(code);
        for (const kernel k : available_kernels()) {
          ASSERT_TRUE(testing::same_text(decode_code(code, k), expected))
              << kernel_name(k) << ", foreign " << foreign << ", start " << start << ", length "
              << n << ": " << code;
        }
      }
    }
  }
}

TEST(DecodeKernels, LongTextsInChunksAppendToWhatIsThere) {
  std::mt19937 random(152);
  for (const double foreign : {0.0, 0.05, 0.5}) {
    const std::string code = random_code(random, 70000, foreign);
    const std::string expected = "prefix" + decode_by_rules(code);
    for (const kernel k : available_kernels()) {
      std::string bits = "prefix";
      for (std::size_t at = 0; at < code.size();) {
        const std::size_t n = std::min<std::size_t>(random() % 5000, code.size() - at);
        decode_code_chunk(std::string_view(code).substr(at, n), bits, k);
        at += n;
      }
      ASSERT_TRUE(testing::same_text(bits, expected)) << kernel_name(k) << ", foreign " << foreign;
    }
  }
}

}  // namespace
}  // namespace file_scanner
