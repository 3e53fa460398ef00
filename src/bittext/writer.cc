#include "bittext/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "bittext/bits.h"
#include "dialogue/console.h"

namespace file_scanner {

namespace {

// Bit characters packed and written per block; a multiple of 8.
constexpr std::size_t block_bits = std::size_t{8} << 16;

bool fail(const workspace& ws, int error) {
  write_err("Cannot write \"" + ws.output_file_name + "\": " + std::strerror(error));
  return false;
}

}  // namespace

bool write_reconstruction(const workspace& ws, std::string bits) {
  bits.append((8 - bits.size() % 8) % 8, '0');

  // Opened without waiting, so that a pipe of that name with no reader is an
  // error rather than a wait without end; the writes below then block again.
  const int fd = ::open(ws.output_file_name.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return fail(ws, errno);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(ws, error);
  }

  // Packed block by block, so the bytes never need a buffer of their own.
  std::string bytes;
  std::string_view rest = bits;
  int error = 0;
  while (!rest.empty() && error == 0) {
    const std::string_view block = rest.substr(0, std::min(rest.size(), block_bits));
    rest.remove_prefix(block.size());
    bytes.clear();
    pack_carry carry;
    pack_bits(carry, block, bytes);
    error = write_fd(fd, bytes);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(ws, error);
  return true;
}

}  // namespace file_scanner
