// What the NEON kernels that pack bytes share: Advanced SIMD has no byte
// mask instruction and no byte compression, so a mask is added up from its
// bytes' weights, and the bytes to keep of each eight are moved to the front
// by a table lookup whose control comes from a table indexed by their eight
// marks.
#pragma once

#include "base/target.h"

#if FILE_SCANNER_NEON

#include <arm_neon.h>

#include <array>
#include <cstdint>

namespace file_scanner::neon {

// By eight marks (bit i for byte i): the places of the marked bytes, first
// to last, then zeros, as the control of a lookup that packs them to the
// front (`low`; `high` for the second eight of sixteen, 8 places on), and
// their number.
struct packing_table {
  std::array<std::uint64_t, 256> low{}, high{};
  std::array<unsigned char, 256> count{};
};

inline constexpr packing_table packing = [] {
  packing_table t;
  for (unsigned marks = 0; marks < 256; ++marks) {
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((marks >> i) & 1) {
        t.low[marks] |= std::uint64_t{i} << (8 * n);
        t.high[marks] |= std::uint64_t{8 + i} << (8 * n++);
      }
    }
    t.count[marks] = static_cast<unsigned char>(n);
  }
  return t;
}();

// Bit i of the result: whether byte i of a (i below 16) or byte i - 16 of b
// is set, each byte being 0 or 0xff. Each byte is kept as the weight of its
// place in its eight, and neighbours are added pairwise until each eight is
// one byte.
inline std::uint32_t byte_marks(uint8x16_t a, uint8x16_t b) {
  const uint8x16_t weight = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t sum = vpaddq_u8(vandq_u8(a, weight), vandq_u8(b, weight));
  sum = vpaddq_u8(sum, sum);
  sum = vpaddq_u8(sum, sum);
  return vgetq_lane_u32(vreinterpretq_u32_u8(sum), 0);
}

}  // namespace file_scanner::neon

#endif
