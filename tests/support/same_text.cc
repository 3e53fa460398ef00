/*
 * Compares two texts and, when they differ, builds a short failure message from their lengths and
 * an excerpt of each at the first difference.
 */
#include "support/same_text.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace file_scanner::testing {

namespace {

// A few bytes from `at`, control bytes and bytes above 126 as \xNN.
std::string excerpt(std::string_view text, std::size_t at) {
  constexpr std::size_t shown = 24;
  std::string out = "\"";
  // The clamp matters because substr throws when its start lies past the end.
  for (const char c : text.substr(std::min(at, text.size()), shown)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    }
  }
  out += at + shown < text.size() ? "\"..." : "\"";
  return out;
}

}  // namespace

::testing::AssertionResult same_text(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // The four-iterator form stops at the shorter text. For "abc" against "abcd" the position is 3,
  // and the first excerpt is an empty pair of quotes.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(a - actual.begin());
  (void)e;
  return ::testing::AssertionFailure()
         << "the texts differ: " << actual.size() << " bytes, expected " << expected.size()
         << "; first at byte " << at << ": " << excerpt(actual, at) << ", expected "
         << excerpt(expected, at);
}

}  // namespace file_scanner::testing
