#include <cstdlib>

#include "support/fault_shim.h"
#include "support/process.h"

namespace file_scanner::testing {

environment_settings with_fault_shim(environment_settings settings) {
#ifdef FILE_SCANNER_EMULATED
  // Preloaded into the emulated program alone: the emulator, and the shell
  // that starts it, are programs of this machine, which the shim is not for.
  settings.emplace_back("QEMU_SET_ENV", "LD_PRELOAD=" FAULT_SHIM_LIBRARY);
#else
  settings.emplace_back("LD_PRELOAD", FAULT_SHIM_LIBRARY);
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

}  // namespace file_scanner::testing
