#include <new>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "platform/io.h"
#include "platform/memory.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  namespace platform = file_scanner::platform;
  platform::keep_released_memory();
  // A write past the file size limit then fails with EFBIG and is reported,
  // instead of the signal ending the program with a core dump.
  platform::ignore_file_size_limit();
  std::vector<std::string> arguments;
  try {
    arguments.assign(argv, argv + argc);
  } catch (const std::bad_alloc&) {
    file_scanner::write_err("Out of memory");
    return 1;
  }
  return file_scanner::run_dialogue(arguments);
}
