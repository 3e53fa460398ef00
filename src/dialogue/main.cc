#include <new>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "platform/io.h"
#include "platform/memory.h"
#include "platform/out_of_memory.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  namespace platform = file_scanner::platform;
  if (!platform::keep_room_for_running_out()) {
    file_scanner::write_err("Out of memory");
    return 1;
  }
  platform::keep_released_memory();
  // A write past the file size limit, or to a pipe whose reader has gone,
  // then fails and is reported like any other failed write, instead of a
  // signal ending the program without a word.
  platform::ignore_file_size_limit();
  platform::ignore_broken_pipe();
  // The dialogue is for people at a console: its line breaks are the
  // system's own (CR LF on Windows).
  platform::use_text_mode();
  std::vector<std::string> arguments;
  try {
    arguments.assign(argv, argv + argc);
  } catch (const std::bad_alloc&) {
    file_scanner::write_err("Out of memory");
    return 1;
  }
  return file_scanner::run_dialogue(arguments);
}
