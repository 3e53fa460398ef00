/*
 * Makes a named pipe, opens its read end at once and lets a background thread gather bytes from
 * it. That thread owns fd_ and got_ until it is joined, so got() joins it before handing out the
 * text.
 */
#include "support/fifo_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace file_scanner::testing {

fifo_reader::fifo_reader(const std::filesystem::path& path, std::size_t bytes) {
  if (::mkfifo(path.c_str(), 0644) != 0) {
    throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open: " + std::string(std::strerror(errno)));
  thread_ = std::thread([this, bytes] {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::seconds(60);
    char buffer[1 << 12];
    while (got_.size() < bytes && clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      // The short wait brings the loop back to the 60-second limit even when no writer comes.
      if (::poll(&p, 1, 100) <= 0) continue;
      // Never asks for more than is missing: for 5000 bytes, up to 4096 first, then 904 if that
      // read was full.
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, bytes - got_.size()));
      if (n > 0) {
        got_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        break;  // the writer has gone
      }
    }
    ::close(fd_);
    fd_ = -1;
  });
}

fifo_reader::~fifo_reader() {
  if (thread_.joinable()) thread_.join();
}

const std::string& fifo_reader::got() {
  if (thread_.joinable()) thread_.join();
  return got_;
}

}  // namespace file_scanner::testing
