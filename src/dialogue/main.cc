#include <new>
#include <string>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/dialogue.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  try {
    arguments.assign(argv, argv + argc);
  } catch (const std::bad_alloc&) {
    file_scanner::write_err("Out of memory");
    return 1;
  }
  return file_scanner::run_dialogue(arguments);
}
