#include <cstdlib>
#include <string>
#include <utility>

#include "support/fault_shim.h"
#include "support/process.h"

namespace file_scanner::testing {

namespace {

environment_settings preloading(const char* library, environment_settings settings) {
#ifdef FILE_SCANNER_EMULATED
  // Preloaded into the emulated program alone: the emulator, and the shell
  // that starts it, are programs of this machine, which the shim is not for.
  settings.emplace_back("QEMU_SET_ENV", std::string("LD_PRELOAD=") + library);
#else
  settings.emplace_back("LD_PRELOAD", library);
#endif
  if (sanitized()) {
    // The shim is built without the sanitizer, whose runtime then no longer
    // comes first among the libraries; it still works.
    const char* given = std::getenv("ASAN_OPTIONS");
    settings.emplace_back("ASAN_OPTIONS",
                          std::string(given != nullptr ? given : "") + ":verify_asan_link_order=0");
  }
  return settings;
}

}  // namespace

environment_settings with_fault_shim(environment_settings settings) {
  return preloading(FAULT_SHIM_LIBRARY, std::move(settings));
}

environment_settings with_memory_shim(environment_settings settings) {
  return preloading(MEMORY_SHIM_LIBRARY, std::move(settings));
}

}  // namespace file_scanner::testing
