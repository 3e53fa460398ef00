// Bytes to bit text and back, as pure functions. Eight characters "0"/"1" per
// byte, most significant bit first. Packing can be fed in chunks: the carry
// holds the bits of an unfinished byte.
//
//   byte 0x48 = 0100 1000  ->  "01001000"  (bit 7 first)
//
// Each function takes the kernel that runs it (base/kernel.h); every kernel
// gives the same result, and one that has no implementation here falls back
// to the next simpler one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/kernel.h"

namespace file_scanner {

// Bit characters per byte, and so the exact length of a bit text per byte.
inline constexpr std::size_t bits_per_byte = 8;

// Appends the bit text of `bytes` to `bits`, written in place.
void append_bits(std::string_view bytes, std::string& bits, kernel k = default_kernel());

struct pack_carry {
  unsigned value = 0;  // bits of the unfinished byte, first bit highest
  unsigned count = 0;  // how many of them, 0 to 7
};

// Appends the bytes that `bits` completes to `bytes`. A "1" sets a bit and
// any other character clears it.
void pack_bits(pack_carry& carry, std::string_view bits, std::string& bytes,
               kernel k = default_kernel());
// Completes an unfinished last byte with zero bits.
void pack_finish(pack_carry& carry, std::string& bytes);
[[nodiscard]] std::string pack_text(std::string_view bits, kernel k = default_kernel());

}  // namespace file_scanner
