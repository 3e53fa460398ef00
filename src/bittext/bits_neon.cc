// Bit text with Advanced SIMD on 64-bit ARM.
//
// Expansion: as the x86 kernels do it, each byte copied to eight places by a
// table lookup, each place tested for one bit (bit 7 in the first), and "0"
// minus the all-ones of a set bit is "1".
// Packing: each character compared with "1" and kept as the weight of its
// place in its byte (128 for the first), and the weights of neighbours added
// pairwise three times over, which leaves each byte's eight in one: 64
// characters give 8 bytes, in order.
#include "bittext/bits_vector.h"

#if FILE_SCANNER_NEON

#include <arm_neon.h>

#include <cstdint>

namespace file_scanner::bits_detail {

std::size_t expand_neon(const unsigned char* bytes, std::size_t n, char* out) {
  const uint8x16_t select = {128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1};
  const uint8x16_t zero = vdupq_n_u8('0');
  const uint8x16_t first = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  const uint8x16_t two = vdupq_n_u8(2);
  std::size_t done = 0;
  for (; n - done >= 16; done += 16, out += 128) {
    const uint8x16_t v = vld1q_u8(bytes + done);
    // Bytes 2j and 2j + 1, each in eight places.
    uint8x16_t spread = first;
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j, spread = vaddq_u8(spread, two)) {
      const uint8x16_t set = vtstq_u8(vqtbl1q_u8(v, spread), select);
      vst1q_u8(reinterpret_cast<std::uint8_t*>(out + 16 * j), vsubq_u8(zero, set));
    }
  }
  return done;
}

std::size_t pack_neon(const char* bits, std::size_t whole, char* out) {
  const uint8x16_t one = vdupq_n_u8('1');
  const uint8x16_t weight = {128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1};
  const auto* p = reinterpret_cast<const std::uint8_t*>(bits);
  std::size_t done = 0;
  for (; whole - done >= 8; done += 8, p += 64) {
    const auto weights = [&](std::size_t at) {
      return vandq_u8(vceqq_u8(vld1q_u8(p + at), one), weight);
    };
    const uint8x16_t halves = vpaddq_u8(weights(0), weights(16));
    const uint8x16_t quarters = vpaddq_u8(halves, vpaddq_u8(weights(32), weights(48)));
    vst1_u8(reinterpret_cast<std::uint8_t*>(out + done),
            vget_low_u8(vpaddq_u8(quarters, quarters)));
  }
  return done;
}

}  // namespace file_scanner::bits_detail

#endif
