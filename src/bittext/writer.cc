#include "bittext/writer.h"

#include <algorithm>
#include <string_view>

#include "bittext/bits.h"
#include "platform/io.h"
#include "platform/output.h"

namespace file_scanner {

namespace {

// Bit characters packed and written per block; a multiple of 8.
constexpr std::size_t block_bits = std::size_t{8} << 16;

bool fail(const workspace& ws, int error) {
  write_err({"Cannot write \"", ws.output_file_name, "\": ", platform::error_text(error)});
  return false;
}

}  // namespace

bool write_reconstruction(const workspace& ws, std::string bits) {
  bits.append((8 - bits.size() % 8) % 8, '0');

  platform::replacement file;
  if (const int error = platform::begin_replacement(ws.output_file_name, file)) {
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
    error = platform::write_all(file.fd(), bytes);
  }
  if (error == 0) error = platform::finish_replacement(file);
  if (error != 0) return fail(ws, error);
  return true;
}

}  // namespace file_scanner
