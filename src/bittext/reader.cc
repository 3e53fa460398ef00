#include "bittext/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "bittext/bits.h"

namespace file_scanner {

namespace {

constexpr std::size_t block_size = 1 << 18;

// Closes the descriptor on every path out, including a failed allocation.
struct descriptor {
  int fd;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool append_bit_text(workspace& ws, const std::string& path) {
  ws.work_text.clear();
  // Without waiting: a name that has become a pipe since the scan looked at
  // it then reads as empty instead of holding the run up for a writer.
  const descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return false;

  struct stat st {};
  if (::fstat(file.fd, &st) == 0 && st.st_size > 0) {
    reserve_text(ws.work_text, 8 * static_cast<std::size_t>(st.st_size));
  }
  // One block for every file of the run, never filled with anything but what
  // is read into it.
  static const std::unique_ptr<char[]> block(new char[block_size]);
  for (;;) {
    const ssize_t n = ::read(file.fd, block.get(), block_size);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN, from a pipe without data, ends the reading like any read error.
    if (n <= 0) break;
    append_bits(std::string_view(block.get(), static_cast<std::size_t>(n)), ws.work_text);
  }
  return true;
}

}  // namespace file_scanner
