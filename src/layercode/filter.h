// layercode: the layer code as a Unix filter, in the manner of base64.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace file_scanner::layercode {

struct options {
  bool decode = false;
  bool ignore_garbage = false;
  std::size_t wrap = 76;  // 0 (or a number too large for a line): no line breaks
  int layer = 3;
  std::string file = "-";  // "-": standard input
};

// The program's entry: parses the arguments (program name first), runs the
// filter from the file or standard input to standard output, and returns the
// exit status. Every failure is status 1 and one line on standard error,
// "layercode: " and what failed; a bad option or operand adds a second,
// "Try 'layercode --help' for more information.", as base64 does. File names
// in messages are quoted as coreutils quotes them, so a message stays one line.
int run_layercode(int argc, char** argv);

}  // namespace file_scanner::layercode
