// Reading an input file into its bit text.
#pragma once

#include <string>

#include "dialogue/workspace.h"

namespace file_scanner {

// Empties work_text, then fills it with the bit text of the file at `path`.
// False when the file cannot be opened. A read error midway ends the reading
// as the end of the file would: the bits of the bytes read before it stay.
[[nodiscard]] bool append_bit_text(workspace& ws, const std::string& path);

}  // namespace file_scanner
