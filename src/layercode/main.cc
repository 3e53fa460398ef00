#include "layercode/filter.h"
#include "platform/characters.h"
#include "platform/io.h"
#include "platform/out_of_memory.h"

int main(int argc, char** argv) {
  if (!file_scanner::platform::keep_room_for_running_out()) {
    file_scanner::platform::error_line({"layercode: memory exhausted"});
    return 1;
  }
  // A write past the file size limit is a write error like any other. A
  // reader that goes away still ends the filter by SIGPIPE, as it does base64.
  file_scanner::platform::ignore_file_size_limit();
  // Names and arguments in messages are shown in the user's character set.
  file_scanner::platform::use_locale_characters();
  return file_scanner::layercode::run_layercode(argc, argv);
}
