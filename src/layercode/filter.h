// layercode: the layer code as a Unix filter, in the manner of base64.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace file_scanner::layercode {

struct options {
  bool decode = false;
  bool ignore_garbage = false;
  std::size_t wrap = 76;  // 0: no line breaks
  int layer = 3;
  std::string file = "-";  // "-": standard input
};

// The program's entry: parses the arguments (program name first), runs the
// filter from the file or standard input to standard output, and returns the
// exit status. Every failure is one line on standard error and status 1.
int run_layercode(int argc, char** argv);

}  // namespace file_scanner::layercode
