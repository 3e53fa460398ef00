// Runs a part of the program inside the test process, for what only the
// process itself can show: the workspace a stage leaves, or what a read took.
// Standard input reads from a file holding the given bytes; standard output
// and error are caught in files and handed back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace file_scanner::testing {

struct caught_streams {
  std::string out;
  std::string err;
};

// Runs `body` with the standard streams so placed, after the console has
// forgotten all input and output of an earlier run; everything the body has
// written is flushed before the streams are put back.
caught_streams with_standard_streams(std::string_view input, const std::function<void()>& body);

}  // namespace file_scanner::testing
