// The line read of the choice and folder prompts. It takes bytes from the
// input buffer up to the next line break and refills the buffer only when it
// is empty, so a line may span any number of refills; what follows the line
// break stays in the buffer for the next read.
#include "dialogue/console.h"
#include "dialogue/console_input.h"

namespace file_scanner {

using namespace console;

void read_line(std::string& line) {
  flush_out();
  line.clear();
  if (in.pos == in.end && !refill()) return;
  while (!take_buffered(line)) {
    if (!refill()) return;
  }
}

}  // namespace file_scanner
