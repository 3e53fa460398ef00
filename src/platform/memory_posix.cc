// Memory hints on POSIX systems; the settings only some systems have are
// used where their headers offer them.
#include <sys/mman.h>

#include <cstdint>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "platform/memory.h"

namespace file_scanner::platform {

void reserve_text(std::string& text, std::size_t n) {
  text.reserve(n);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  if (text.capacity() < 2 * large_page) return;
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t begin = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t end = (start + text.capacity()) & ~(large_page - 1);
  // Advice only: where the system declines it, the text works the same.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void keep_released_memory() noexcept {
#if defined(M_MMAP_MAX) && defined(M_TRIM_THRESHOLD)
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

}  // namespace file_scanner::platform
