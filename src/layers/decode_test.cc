#include "layers/decode.h"

#include <gtest/gtest.h>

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
    ASSERT_EQ(decode_code(*code), l.bits);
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
  EXPECT_EQ(l.bits, "0100100001101001");
  EXPECT_EQ(l.layer1.size(), 8u);
  for (const std::string* code : {&l.layer3, &l.layer2, &l.layer1}) {
    EXPECT_EQ(decode_code(*code), "0100100001101001");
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
    ASSERT_EQ(decode_code(noisy), l.bits);
    ASSERT_EQ(decode_by_levels(noisy), l.bits);
  }
  // Upper-case letters are not code letters.
  EXPECT_EQ(decode_code("A"), "");
  EXPECT_EQ(decode_code("0100100001101001"), "");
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
    ASSERT_EQ(bits, l.bits) << "chunks of " << chunk;
  }
}

}  // namespace
}  // namespace file_scanner
