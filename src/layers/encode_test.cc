#include "layers/encode.h"

#include <gtest/gtest.h>
#include "support/same_text.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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
  EXPECT_TRUE(testing::same_text(
      encode_layer1_text("00011011"),
      s({layer1_digits[0], layer1_digits[1], layer1_digits[2], layer1_digits[3]})));
  EXPECT_TRUE(testing::same_text(encode_layer1_text(""), ""));
  EXPECT_EQ(encode_layer1_text("0100100001101001").size(), 8u);
}

TEST(Layer1, TablesAreAPermutationOfTheFourDigits) {
  std::string digits(layer1_digits.begin(), layer1_digits.end());
  std::sort(digits.begin(), digits.end());
  EXPECT_TRUE(testing::same_text(digits, "2345"));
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
    EXPECT_TRUE(testing::same_text(merge_text(x.table, row.in), row.out))
        << "input \"" << row.in << '"';
  }
  // p1 p1 p2, where p1 p1 is no pair row: p1 singly, then the code.
  if (!(x.p1 == x.p2) && !(x.q1 == x.p1 && x.q2 == x.p1)) {
    EXPECT_TRUE(
        testing::same_text(merge_text(x.table, s({x.p1, x.p1, x.p2})), s({x.p1, x.p_code})));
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
      ASSERT_TRUE(testing::same_text(out, whole)) << "input " << in << " in chunks of " << chunk;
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
    const std::string expected = merge_by_steps(rows, in);
    for (const kernel k : available_kernels()) {
      ASSERT_TRUE(testing::same_text(merge_text(x.table, in, k), expected))
          << "trial " << trial << ", kernel " << kernel_name(k);
    }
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
    ASSERT_TRUE(testing::same_text(encode_layer1_text(bits), expected)) << "trial " << trial;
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
    ASSERT_TRUE(testing::same_text(out, whole)) << "chunks of " << chunk;
  }
}

// Every kernel against the step rules.
//
// The texts: code characters, weighted towards the characters of the pair
// rows so that runs of overlapping pairs are common, and foreign bytes
// (the neighbours of the alphabet, the codes, zero, bytes of 128 and above)
// at a given rate per ten thousand: none, rare enough that the vector paths
// run long stretches, and dense enough that most of their groups hold one.
// The lengths and cuts lie around every group, look-ahead and block size
// the paths use.

constexpr unsigned foreign_rates[] = {0, 20, 300, 2000};

std::vector<std::size_t> boundary_sizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 72; ++n) sizes.push_back(n);
  for (const std::size_t b : {std::size_t{128}, encode_block_chars, 2 * encode_block_chars}) {
    for (std::size_t n = b - 3; n <= b + 3; ++n) sizes.push_back(n);
  }
  return sizes;
}

std::vector<std::size_t> cut_points() {
  std::vector<std::size_t> cuts;
  for (const std::size_t b : {std::size_t{16}, std::size_t{32}, std::size_t{64}, std::size_t{128},
                              encode_block_chars, 2 * encode_block_chars}) {
    for (std::size_t n = b - 2; n <= b + 2; ++n) cuts.push_back(n);
  }
  cuts.push_back(1);
  return cuts;
}

std::string foreign_to(std::string_view alphabet) {
  std::string foreign;
  for (const unsigned char c :
       {0x00u, 0x01u, 0x0Au, 0x20u, 0x2Fu, 0x30u, 0x31u, 0x32u, 0x36u, 0x37u, 0x38u,
        0x61u, 0x62u, 0x70u, 0x71u, 0x7Fu, 0x80u, 0xB0u, 0xB1u, 0xB2u, 0xB6u, 0xFFu}) {
    if (alphabet.find(static_cast<char>(c)) == std::string_view::npos) {
      foreign.push_back(static_cast<char>(c));
    }
  }
  return foreign;
}

struct merge_case {
  const char* name;
  merge_rows rows;
};

// The shipped layers, and row sets that leave a path out: singles with a
// gap (no vector path), more singles than the lookups take (no lookup path),
// and more than the vector paths take, so the fallbacks run too.
const merge_case merge_cases[] = {
    {"layer2", layer2_rows},
    {"layer3", layer3_rows},
    {"gapped", {{{{'3', '5', 'a'}, {'7', '2', 'b'}}}, "2357"}},
    {"seven", {{{{'8', '8', 'a'}, {'3', '8', 'b'}}}, "2345678"}},
    {"sixteen", {{{{'0', '1', 'a'}, {'?', '0', 'b'}}}, "0123456789:;<=>?"}},
    {"seventeen", {{{{'@', '@', 'a'}, {'5', '@', 'b'}}}, "0123456789:;<=>?@"}},
};

std::string code_text(const merge_rows& rows, std::size_t n, unsigned foreign_rate,
                      std::mt19937& random) {
  const std::string pairs = {rows.pairs[0].first, rows.pairs[0].second, rows.pairs[1].first,
                             rows.pairs[1].second, rows.pairs[0].first};
  const std::string foreign = foreign_to(rows.singles);
  std::string text(n, ' ');
  for (char& ch : text) {
    const unsigned r = random() % 10000;
    ch = r < foreign_rate ? foreign[random() % foreign.size()]
         : r % 3 != 0     ? pairs[random() % pairs.size()]
                          : rows.singles[random() % rows.singles.size()];
  }
  return text;
}

std::string merge_in_chunks(const merge_table& table, std::string_view in,
                            const std::vector<std::size_t>& cuts, kernel k) {
  merge_carry carry;
  std::string out;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    merge_chunk(table, carry, in.substr(at, cut - at), out, k);
    at = cut;
  }
  merge_chunk(table, carry, in.substr(at), out, k);
  merge_finish(table, carry, out);
  return out;
}

TEST(MergeKernels, EveryKernelFollowsTheStepRule) {
  for (const merge_case& c : merge_cases) {
    const merge_table table = make_merge_table(c.rows);
    std::mt19937 random(3);
    for (const unsigned rate : foreign_rates) {
      // Whole texts of every boundary length.
      for (const std::size_t n : boundary_sizes()) {
        const std::string in = code_text(c.rows, n, rate, random);
        const std::string expected = merge_by_steps(c.rows, in);
        for (const kernel k : available_kernels()) {
          ASSERT_TRUE(testing::same_text(merge_text(table, in, k), expected))
              << c.name << ", kernel " << kernel_name(k) << ", foreign " << rate
              << "/10000, length " << n << (n <= 72 ? ", input \"" + in + '"' : std::string());
        }
      }
      // One long text, cut once at every boundary, and in many random pieces.
      const std::string in = code_text(c.rows, 3 * encode_block_chars + 37, rate, random);
      const std::string expected = merge_by_steps(c.rows, in);
      std::vector<std::size_t> pieces;
      for (std::size_t at = random() % 40; at < in.size(); at += 1 + random() % 300) {
        pieces.push_back(at);
      }
      for (const kernel k : available_kernels()) {
        for (const std::size_t cut : cut_points()) {
          ASSERT_TRUE(testing::same_text(merge_in_chunks(table, in, {cut}, k), expected))
              << c.name << ", kernel " << kernel_name(k) << ", foreign " << rate
              << "/10000, cut at " << cut;
        }
        ASSERT_TRUE(testing::same_text(merge_in_chunks(table, in, pieces, k), expected))
            << c.name << ", kernel " << kernel_name(k) << ", foreign " << rate << "/10000, "
            << pieces.size() << " pieces";
      }
    }
  }
}

TEST(MergeKernels, AForeignByteAtEachPlaceOfAGroup) {
  // One foreign byte in a text of code characters, at each place in turn
  // from the first to past three of the widest groups and their look-ahead,
  // so that it falls at every place of a group, as the look-ahead of one and
  // as the first character after it; every foreign byte there in turn, the
  // bytes just outside the singles among them.
  constexpr std::size_t length = 3 * 64 + 8;
  for (const merge_case& c : merge_cases) {
    const merge_table table = make_merge_table(c.rows);
    const std::string foreign = foreign_to(c.rows.singles);
    std::mt19937 random(6);
    for (std::size_t at = 0; at < length; ++at) {
      for (const char f : foreign) {
        std::string in = code_text(c.rows, length, 0, random);
        in[at] = f;
        const std::string expected = merge_by_steps(c.rows, in);
        for (const kernel k : available_kernels()) {
          ASSERT_TRUE(testing::same_text(merge_text(table, in, k), expected))
              << c.name << ", kernel " << kernel_name(k) << ", byte "
              << static_cast<int>(static_cast<unsigned char>(f)) << " at " << at << ", input \""
              << in << '"';
        }
      }
    }
  }
}

TEST(MergeKernels, TheRowSetsReachEveryFallback) {
  // Which paths the row sets above have; EveryKernelFollowsTheStepRule runs
  // each kernel on all of them.
  const struct {
    const char* name;
    bool quads, wide;
  } expected[] = {{"layer2", true, true}, {"layer3", true, true},   {"gapped", true, false},
                  {"seven", false, true}, {"sixteen", false, true}, {"seventeen", false, false}};
  for (std::size_t i = 0; i < std::size(merge_cases); ++i) {
    const merge_table table = make_merge_table(merge_cases[i].rows);
    EXPECT_EQ(table.quads, expected[i].quads) << expected[i].name;
    EXPECT_EQ(table.wide, expected[i].wide) << expected[i].name;
  }
  EXPECT_TRUE(layer2_table.quads && layer2_table.wide);
  EXPECT_TRUE(layer3_table.quads && layer3_table.wide);
}

TEST(EncoderRoom, AReservedOutputIsNeverMoved) {
  // The longest outputs there are: a merge of singles that form no pair,
  // and bits only; into a text reserved for them and no more, on every
  // kernel, whole and in chunks that end anywhere.
  const std::size_t n = 3 * encode_block_chars + 5;
  const std::string singles(n, '5'), bits(n, '1');
  for (const kernel k : available_kernels()) {
    for (const std::size_t piece : {n, encode_block_chars - 1, std::size_t{33}}) {
      std::string merged;
      merged.reserve(n + encode_room_slack);
      const char* const merged_room = merged.data();
      merge_carry mc;
      for (std::size_t at = 0; at < n; at += piece) {
        merge_chunk(layer2_table, mc, std::string_view(singles).substr(at, piece), merged, k);
      }
      merge_finish(layer2_table, mc, merged);
      EXPECT_EQ(merged, singles) << kernel_name(k);
      EXPECT_EQ(merged.data(), merged_room) << kernel_name(k) << ", pieces of " << piece;

      std::string digits;
      digits.reserve(n / 2 + encode_room_slack);
      const char* const digits_room = digits.data();
      layer1_carry lc;
      for (std::size_t at = 0; at < n; at += piece) {
        layer1_chunk(lc, std::string_view(bits).substr(at, piece), digits, k);
      }
      layer1_finish(lc, digits);
      EXPECT_TRUE(testing::same_text(digits, std::string(n / 2, layer1_digits[3])))
          << kernel_name(k);
      EXPECT_TRUE(testing::same_text(digits.data(), digits_room))
          << kernel_name(k) << ", pieces of " << piece;
    }
  }
}

// Layer 1 by its step rule: a digit for each pair of bits at an even place.
std::string layer1_by_steps(std::string_view bits) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bits.size(); i += 2) {
    const auto bit = [](char ch) { return ch == '0' ? 0 : ch == '1' ? 1 : -1; };
    const int a = bit(bits[i]), b = bit(bits[i + 1]);
    if (a >= 0 && b >= 0) out.push_back(layer1_digits[2 * a + b]);
  }
  return out;
}

std::string bit_text(std::size_t n, unsigned foreign_rate, std::mt19937& random) {
  const std::string foreign = foreign_to("01");
  std::string text(n, ' ');
  for (char& ch : text) {
    ch = random() % 10000 < foreign_rate ? foreign[random() % foreign.size()] : "01"[random() % 2];
  }
  return text;
}

TEST(Layer1Kernels, EveryKernelFollowsTheStepRule) {
  std::mt19937 random(4);
  for (const unsigned rate : foreign_rates) {
    for (const std::size_t n : boundary_sizes()) {
      const std::string in = bit_text(n, rate, random);
      const std::string expected = layer1_by_steps(in);
      for (const kernel k : available_kernels()) {
        ASSERT_TRUE(testing::same_text(encode_layer1_text(in, k), expected))
            << "kernel " << kernel_name(k) << ", foreign " << rate << "/10000, length " << n
            << (n <= 72 ? ", input \"" + in + '"' : std::string());
      }
    }
    const std::string in = bit_text(3 * encode_block_chars + 37, rate, random);
    const std::string expected = layer1_by_steps(in);
    std::vector<std::size_t> cuts = cut_points();
    std::vector<std::size_t> pieces;
    for (std::size_t at = random() % 40; at < in.size(); at += 1 + random() % 300) {
      pieces.push_back(at);
    }
    for (const kernel k : available_kernels()) {
      const auto in_chunks = [&](const std::vector<std::size_t>& at_cuts) {
        layer1_carry carry;
        std::string out;
        std::size_t at = 0;
        for (const std::size_t cut : at_cuts) {
          layer1_chunk(carry, std::string_view(in).substr(at, cut - at), out, k);
          at = cut;
        }
        layer1_chunk(carry, std::string_view(in).substr(at), out, k);
        layer1_finish(carry, out);
        return out;
      };
      for (const std::size_t cut : cuts) {
        ASSERT_TRUE(testing::same_text(in_chunks({cut}), expected))
            << "kernel " << kernel_name(k) << ", foreign " << rate << "/10000, cut at " << cut;
      }
      ASSERT_TRUE(testing::same_text(in_chunks(pieces), expected))
          << "kernel " << kernel_name(k) << ", foreign " << rate << "/10000, " << pieces.size()
          << " pieces";
    }
  }
}

TEST(Layer1Kernels, AForeignByteAtEachPlaceOfAGroup) {
  constexpr std::size_t length = 3 * 64 + 8;
  const std::string foreign = foreign_to("01");
  std::mt19937 random(8);
  for (std::size_t at = 0; at < length; ++at) {
    for (const char f : foreign) {
      std::string in = bit_text(length, 0, random);
      in[at] = f;
      const std::string expected = layer1_by_steps(in);
      for (const kernel k : available_kernels()) {
        ASSERT_TRUE(testing::same_text(encode_layer1_text(in, k), expected))
            << "kernel " << kernel_name(k) << ", byte "
            << static_cast<int>(static_cast<unsigned char>(f)) << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace file_scanner
