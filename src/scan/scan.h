// The folder scan: validates the folder, walks it, counts its entries and
// encodes every qualifying file through layers 1 and 2.
#pragma once

#include <cstdint>
#include <string>

#include "dialogue/workspace.h"

namespace file_scanner {

// Files of this size or more are counted but not read.
inline constexpr std::uintmax_t input_size_limit = 10485760;

// True once the walk has visited every entry; work_text then holds the
// layer-2 text of the last qualifying file. False after a message on standard
// error: an invalid folder, a file that cannot be opened or read, or a
// folder, type or size that the file system cannot give.
[[nodiscard]] bool scan_folder(workspace& ws, const std::string& folder_text);

}  // namespace file_scanner
