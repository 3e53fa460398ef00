#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/dialogue.h"

int main(int argc, char** argv) {
  // A write past the file size limit then fails with EFBIG and is reported,
  // instead of the signal ending the program with a core dump.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> arguments;
  try {
    arguments.assign(argv, argv + argc);
  } catch (const std::bad_alloc&) {
    file_scanner::write_err("Out of memory");
    return 1;
  }
  return file_scanner::run_dialogue(arguments);
}
