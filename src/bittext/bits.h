// Bytes to bit text and back, as pure functions. Eight characters "0"/"1" per
// byte, most significant bit first. Packing can be fed in chunks: the carry
// holds the bits of an unfinished byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace file_scanner {

// Appends the bit text of `bytes` to `bits`.
void append_bits(std::string_view bytes, std::string& bits);

struct pack_carry {
  unsigned value = 0;  // bits of the unfinished byte, first bit highest
  unsigned count = 0;  // how many of them, 0 to 7
};

// Appends the bytes that `bits` completes to `bytes`. A "1" sets a bit and
// any other character clears it.
void pack_bits(pack_carry& carry, std::string_view bits, std::string& bytes);
// Completes an unfinished last byte with zero bits.
void pack_finish(pack_carry& carry, std::string& bytes);
[[nodiscard]] std::string pack_text(std::string_view bits);

}  // namespace file_scanner
