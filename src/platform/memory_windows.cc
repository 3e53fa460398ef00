// Memory hints on Windows: it has no advice for large pages on ordinary heap
// memory, and its heap keeps what is released for the next allocations.
#include "platform/memory.h"

namespace file_scanner::platform {

void reserve_text(std::string& text, std::size_t n) {
  text.reserve(n);
}

void keep_released_memory() noexcept {}

}  // namespace file_scanner::platform
