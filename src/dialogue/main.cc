#include <string>
#include <vector>

#include "dialogue/dialogue.h"

int main(int argc, char** argv) {
  return file_scanner::run_dialogue(std::vector<std::string>(argv, argv + argc));
}
