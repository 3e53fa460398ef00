// Writing the reconstruction file from a decoded bit text.
#pragma once

#include <string>

#include "dialogue/workspace.h"

namespace file_scanner {

// Packs `bits` into bytes, eight characters to a byte with the last byte
// completed by zero bits, and writes them raw to the file named by
// output_file_name, which holds either its old file or the whole new one
// (platform::replacement). `bits` is the writer's own copy.
// A failure to create, write or close the file is not passed over: it is said
// in one line on standard error and the result is false.
[[nodiscard]] bool write_reconstruction(const workspace& ws, std::string bits);

}  // namespace file_scanner
