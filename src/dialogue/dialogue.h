// The dialogue from the banner to the closing prompt.
#pragma once

#include <string>
#include <vector>

namespace file_scanner {

// Leads one run of the dialogue over the process's workspace. `arguments` is
// the command line, the program's name first; the result is the exit status:
// 0 after the closing prompt, 1 after an error, which has been said in one
// line on standard error.
[[nodiscard]] int run_dialogue(const std::vector<std::string>& arguments);

}  // namespace file_scanner
