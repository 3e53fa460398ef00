/*
 * Keeps the workspace in a function-local static that callers share by reference.
 */
#include "dialogue/workspace.h"

namespace file_scanner {

workspace& process_workspace() {
  static workspace ws;
  return ws;
}

}  // namespace file_scanner
