#include "platform/out_of_memory.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace file_scanner::platform {

namespace {

// Far more than the exception and the unwinding that carries it take.
constexpr std::size_t room = std::size_t{64} << 10;

constinit void* set_aside = nullptr;

void on_failed_allocation() {
  std::free(set_aside);
  set_aside = nullptr;
  throw std::bad_alloc();
}

}  // namespace

bool keep_room_for_running_out() noexcept {
  set_aside = std::malloc(room);
  if (set_aside == nullptr) return false;
  std::set_new_handler(on_failed_allocation);
  return true;
}

}  // namespace file_scanner::platform
