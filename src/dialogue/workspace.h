// The one record of run-wide state. Stages hand their texts to one another
// through these fields rather than as arguments, and the dialogue relies on
// what each stage leaves behind.
#pragma once

#include <cstdint>
#include <string>

namespace file_scanner {

struct workspace {
  std::string menu_choice = "0";
  std::string work_text;
  std::string accumulator;
  std::string decode_out;
  std::string close_word;
  std::string output_file_name = "Original data.txt";
  std::int32_t cursor = 0;
  std::int32_t scan_count = 0;
  std::int32_t pair_state = 0;
  std::int32_t level = 0;
  std::int32_t layer3_state = 0;
  std::int32_t single_step = 0;
};

// The process's workspace: it exists with the values above before the
// dialogue starts and lives until the process ends. It is made at the first
// call, never before main, where a failed allocation could not be reported.
workspace& process_workspace();

}  // namespace file_scanner
