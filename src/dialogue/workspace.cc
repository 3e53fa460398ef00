#include "dialogue/workspace.h"

namespace file_scanner {

workspace process_workspace;

}  // namespace file_scanner
