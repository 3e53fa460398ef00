#include "layers/encode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace file_scanner {
namespace {

// A layer's characters, named as the greedy rule speaks of them: p is the
// first pair row, q the second, c a character that begins no pair row.
struct layer_chars {
  const merge_table& table;
  char p1, p2, p_code, q1, q2, q_code, c;
};

layer_chars chars_of(const merge_table& table, const merge_rows& rows) {
  char c = 0;
  for (char s : rows.singles) {
    if (s != rows.pairs[0].first && s != rows.pairs[1].first) {
      c = s;
      break;
    }
  }
  return {table,
          rows.pairs[0].first,
          rows.pairs[0].second,
          rows.pairs[0].code,
          rows.pairs[1].first,
          rows.pairs[1].second,
          rows.pairs[1].code,
          c};
}

std::string s(std::initializer_list<char> chars) {
  return std::string(chars);
}

TEST(Layer1, EachBitPairBecomesItsDigit) {
  EXPECT_EQ(encode_layer1_text("00011011"),
            s({layer1_digits[0], layer1_digits[1], layer1_digits[2], layer1_digits[3]}));
  EXPECT_EQ(encode_layer1_text(""), "");
  EXPECT_EQ(encode_layer1_text("0100100001101001").size(), 8u);
}

TEST(Layer1, TablesAreAPermutationOfTheFourDigits) {
  std::string digits(layer1_digits.begin(), layer1_digits.end());
  std::sort(digits.begin(), digits.end());
  EXPECT_EQ(digits, "2345");
}

class MergeLayer : public ::testing::TestWithParam<int> {
 protected:
  layer_chars l() const {
    return GetParam() == 2 ? chars_of(layer2_table, layer2_rows)
                           : chars_of(layer3_table, layer3_rows);
  }
};

TEST_P(MergeLayer, GreedyCasesFromTheLeft) {
  const layer_chars x = l();
  ASSERT_NE(x.c, 0) << "every single row begins a pair row";
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {s({x.p1, x.p2, x.p1, x.p2}), s({x.p_code, x.p_code})},
      {s({x.q1, x.q2, x.q1, x.q2, x.q1, x.q2}), s({x.q_code, x.q_code, x.q_code})},
      {s({x.c, x.p1, x.p2}), s({x.c, x.p_code})},
      {s({x.c, x.q1, x.q2, x.q1, x.q2}), s({x.c, x.q_code, x.q_code})},
      // The text ends in the first character of a pair row: the look-ahead
      // past the end is the zero character, so it goes on singly.
      {s({x.p1, x.p2, x.p1}), s({x.p_code, x.p1})},
      {s({x.q1}), s({x.q1})},
      {s({x.c}), s({x.c})},
      // The codes of this layer's own pairs are foreign to it: passed over
      // two at a time, emitting nothing.
      {s({x.p_code, x.p1, x.c}), s({x.c})},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(merge_text(x.table, row.in), row.out) << "input \"" << row.in << '"';
  }
  // p1 p1 p2, where p1 p1 is no pair row: p1 singly, then the code.
  if (!(x.p1 == x.p2) && !(x.q1 == x.p1 && x.q2 == x.p1)) {
    EXPECT_EQ(merge_text(x.table, s({x.p1, x.p1, x.p2})), s({x.p1, x.p_code}));
  }
}

TEST_P(MergeLayer, OutputIsBetweenHalfAndAllOfItsInput) {
  const layer_chars x = l();
  const std::string alphabet = GetParam() == 2 ? "2345" : "234567";
  std::mt19937 random(GetParam());
  for (int n = 0; n < 300; ++n) {
    std::string in(n, ' ');
    for (char& ch : in) ch = alphabet[random() % alphabet.size()];
    const std::string out = merge_text(x.table, in);
    EXPECT_LE(out.size(), in.size());
    EXPECT_GE(2 * out.size(), in.size());
  }
}

TEST_P(MergeLayer, FeedingInChunksGivesTheWholeTextsResult) {
  const layer_chars x = l();
  const std::string alphabet = GetParam() == 2 ? "2345" : "234567x";
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    std::string in(1 + random() % 64, ' ');
    for (char& ch : in) ch = alphabet[random() % alphabet.size()];
    const std::string whole = merge_text(x.table, in);
    for (std::size_t chunk = 1; chunk <= in.size(); ++chunk) {
      merge_carry carry;
      std::string out;
      for (std::size_t at = 0; at < in.size(); at += chunk) {
        merge_chunk(x.table, carry, std::string_view(in).substr(at, chunk), out);
      }
      merge_finish(x.table, carry, out);
      ASSERT_EQ(out, whole) << "input " << in << " in chunks of " << chunk;
    }
  }
}

// The step rule one character at a time, as the layer's rows state it.
std::string merge_by_steps(const merge_rows& rows, std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const char c0 = in[i], next = i + 1 < in.size() ? in[i + 1] : '\0';
    const pair_row* row = nullptr;
    for (const pair_row& r : rows.pairs) {
      if (row == nullptr && r.first == c0 && r.second == next) row = &r;
    }
    if (row != nullptr) {
      out.push_back(row->code);
      i += 2;
    } else if (rows.singles.find(c0) != std::string_view::npos) {
      out.push_back(c0);
      i += 1;
    } else {
      i += 2;
    }
  }
  return out;
}

TEST_P(MergeLayer, LongTextsFollowTheStepRule) {
  // Long runs of pair characters, where pairs overlap and which pair is taken
  // depends on everything before, with now and then a character that is no
  // single row, across the pass's internal blocks.
  const merge_rows& rows = GetParam() == 2 ? layer2_rows : layer3_rows;
  const layer_chars x = l();
  const std::string common = {x.p1, x.p2, x.q1, x.q2, x.p1, x.p2, x.c};
  std::mt19937 random(11);
  for (int trial = 0; trial < 6; ++trial) {
    std::string in(100000 + random() % 9, ' ');
    for (char& ch : in) {
      const unsigned r = random() % 1000;
      ch = r < 3     ? "x\0\xff"[r]
           : r < 700 ? common[r % common.size()]
                     : rows.singles[r % rows.singles.size()];
    }
    ASSERT_EQ(merge_text(x.table, in), merge_by_steps(rows, in)) << "trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, MergeLayer, ::testing::Values(2, 3),
                         [](const auto& info) { return "Layer" + std::to_string(info.param); });

TEST(Layer1, LongTextsGiveADigitForEachBitPair) {
  // Mostly bits, now and then a character that is not one, so that the
  // eight-character lookups meet both.
  std::mt19937 random(5);
  for (int trial = 0; trial < 6; ++trial) {
    std::string bits(100000 + random() % 9, ' ');
    for (char& ch : bits) ch = random() % 500 == 0 ? "2 a\xb1"[random() % 4] : "01"[random() % 2];
    std::string expected;
    for (std::size_t i = 0; i + 1 < bits.size(); i += 2) {
      const bool both =
          (bits[i] == '0' || bits[i] == '1') && (bits[i + 1] == '0' || bits[i + 1] == '1');
      if (both) expected.push_back(layer1_digits[(bits[i] - '0') * 2 + (bits[i + 1] - '0')]);
    }
    ASSERT_EQ(encode_layer1_text(bits), expected) << "trial " << trial;
  }
}

TEST(Layer1, FeedingInChunksGivesTheWholeTextsResult) {
  const std::string bits = "0001101100100111010010110001";
  const std::string whole = encode_layer1_text(bits);
  for (std::size_t chunk = 1; chunk <= bits.size(); ++chunk) {
    layer1_carry carry;
    std::string out;
    for (std::size_t at = 0; at < bits.size(); at += chunk) {
      layer1_chunk(carry, std::string_view(bits).substr(at, chunk), out);
    }
    layer1_finish(carry, out);
    ASSERT_EQ(out, whole) << "chunks of " << chunk;
  }
}

}  // namespace
}  // namespace file_scanner
