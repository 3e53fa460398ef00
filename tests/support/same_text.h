// Comparing texts that may be megabytes long. A failure says the two lengths
// and where the texts first differ, with a few bytes of each from there,
// never the whole texts: GoogleTest's own report of a failed EXPECT_EQ on two
// long strings is a diff that takes gigabytes to make.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace file_scanner::testing {

[[nodiscard]] ::testing::AssertionResult same_text(std::string_view actual,
                                                   std::string_view expected);

}  // namespace file_scanner::testing
