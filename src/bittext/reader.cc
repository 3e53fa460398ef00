#include "bittext/reader.h"

#include <algorithm>
#include <memory>

#include "bittext/bits.h"
#include "platform/io.h"
#include "platform/memory.h"

namespace file_scanner {

namespace {

constexpr std::size_t block_size = 1 << 18;

}  // namespace

read_outcome append_bit_text(workspace& ws, const std::string& path) {
  using end = read_outcome::end;
  ws.work_text.clear();
  platform::file file;
  if (const int error = platform::open_for_reading(path, file)) return {end::cannot_open, error};
  // The scan saw a regular file; a name that has become a pipe, a device or
  // a folder since is not that file, and cannot be opened as one.
  const std::optional<std::uint64_t> size = platform::regular_bytes_left(file.fd());
  if (!size) return {end::cannot_open, 0};
  // The reported size is only a hint: a file may grow or shrink meanwhile,
  // and some report 0 but have content. The reading stops at its end or at
  // largest_input bytes, whatever the size said.
  if (*size > 0) {
    platform::reserve_text(
        ws.work_text, bits_per_byte * static_cast<std::size_t>(std::min(*size, largest_input)));
  }
  // One block for every file of the run, never filled with anything but what
  // is read into it.
  static const std::unique_ptr<char[]> block(new char[block_size]);
  for (std::uint64_t left = largest_input; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, left));
    const platform::read_result r = platform::read_some(file.fd(), block.get(), want);
    if (r.error != 0) return {end::read_error, r.error};
    if (r.size == 0) break;
    append_bits(std::string_view(block.get(), r.size), ws.work_text);
    left -= r.size;
  }
  return {};
}

}  // namespace file_scanner
