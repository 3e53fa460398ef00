#include "bittext/reader.h"

#include <memory>

#include "bittext/bits.h"
#include "platform/io.h"
#include "platform/memory.h"

namespace file_scanner {

namespace {

constexpr std::size_t block_size = 1 << 18;

}  // namespace

bool append_bit_text(workspace& ws, const std::string& path) {
  ws.work_text.clear();
  platform::file file;
  if (platform::open_for_reading(path, file) != 0) return false;
  // A name that has become a pipe or a device since the scan looked at it
  // reads as empty instead of holding the run up for a writer.
  const std::optional<std::uint64_t> size = platform::regular_bytes_left(file.fd());
  if (!size) return true;
  if (*size > 0) platform::reserve_text(ws.work_text, 8 * static_cast<std::size_t>(*size));
  // One block for every file of the run, never filled with anything but what
  // is read into it.
  static const std::unique_ptr<char[]> block(new char[block_size]);
  for (;;) {
    const platform::read_result r = platform::read_some(file.fd(), block.get(), block_size);
    if (r.error != 0 || r.size == 0) break;
    append_bits(std::string_view(block.get(), r.size), ws.work_text);
  }
  return true;
}

}  // namespace file_scanner
