// Reading an input file into its bit text.
#pragma once

#include <cstdint>
#include <string>

#include "dialogue/workspace.h"

namespace file_scanner {

// The most bytes the reader takes of one file: the largest size the scan
// accepts, however much the file grows while it is read.
inline constexpr std::uint64_t largest_input = 10485759;

// How reading a file ended.
struct read_outcome {
  enum class end { whole_file, cannot_open, read_error };
  end how = end::whole_file;
  int error = 0;  // the error number of a failed open or read

  // True when the file was read to its end (or to largest_input).
  explicit operator bool() const { return how == end::whole_file; }
};

// Empties work_text, then fills it with the bit text of the file at `path`,
// read to its end or to largest_input bytes, whichever comes first. Only a
// regular file is read: anything else under that name cannot be opened. A read
// error midway is not taken for the end of the file: the outcome says it, and
// work_text holds the bits of the bytes read before it.
[[nodiscard]] read_outcome append_bit_text(workspace& ws, const std::string& path);

}  // namespace file_scanner
