#include "base/grow.h"

#include <gtest/gtest.h>
#include "support/same_text.h"

#include <cstring>
#include <random>
#include <string>
#include <type_traits>

namespace file_scanner {
namespace {

template <typename Way>
class Growth : public ::testing::Test {
 protected:
  // Appends `made`, written into room for `most` characters.
  static void append(std::string& text, std::size_t most, const std::string& made) {
    append_written<Way::value>(text, most, [&](char* p) {
      std::memcpy(p, made.data(), made.size());
      return made.size();
    });
  }
};

struct way_names {
  template <typename Way>
  static std::string GetName(int) {
    return Way::value == text_growth::in_place ? "InPlace" : "Portable";
  }
};
using ways = ::testing::Types<std::integral_constant<text_growth, text_growth::in_place>,
                              std::integral_constant<text_growth, text_growth::portable>>;
TYPED_TEST_SUITE(Growth, ways, way_names);

TYPED_TEST(Growth, TheTextEndsAfterWhatWasWritten) {
  // Writes of every kind: none, fewer than the room, all of it, into a text
  // with room to spare and into one that must move.
  const struct {
    std::string before;
    std::size_t reserve, most;
    std::string made;
  } cases[] = {
      {"", 0, 0, ""},       {"", 0, 5, ""},         {"abc", 0, 4, "defg"},
      {"abc", 64, 10, "d"}, {"abc", 4, 100, "xyz"}, {std::string(40, 'q'), 0, 1, "r"},
  };
  for (const auto& c : cases) {
    std::string text = c.before;
    text.reserve(c.reserve);
    TestFixture::append(text, c.most, c.made);
    EXPECT_TRUE(testing::same_text(text, c.before + c.made)) << "room " << c.most;
    EXPECT_EQ(text.c_str()[text.size()], '\0');
  }
}

TYPED_TEST(Growth, ManyAppendsMatchTheirConcatenationAndMoveTheTextRarely) {
  std::mt19937 random(9);
  std::string text, expected;
  int moves = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string made(random() % 9, ' ');
    for (char& ch : made) ch = static_cast<char>('a' + random() % 26);
    const char* const before = text.data();
    TestFixture::append(text, made.size() + random() % 40, made);
    moves += text.data() != before;
    expected += made;
  }
  EXPECT_TRUE(testing::same_text(text, expected));
  // The room at least doubles each time it is too small.
  EXPECT_LE(moves, 20);
}

}  // namespace
}  // namespace file_scanner
