// The fault shim (fault_shim.cc) preloaded into a program that a test runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace file_scanner::testing {

using environment_settings = std::vector<std::pair<std::string, std::string>>;

// run_options::environment that preloads the shim, with its `settings`.
environment_settings with_fault_shim(environment_settings settings);

// run_options::environment that preloads the memory shim (memory_shim.cc),
// with its `settings`.
environment_settings with_memory_shim(environment_settings settings);

}  // namespace file_scanner::testing
