// What the platform layer does the same way on every system; the rest is in
// io_posix.cc and io_windows.cc.
#include <cstring>

#include "platform/io.h"

namespace file_scanner::platform {

std::string_view error_text(int error) noexcept {
  return std::strerror(error);
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

}  // namespace file_scanner::platform
