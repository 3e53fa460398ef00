// The lookup path, portable C++ for every processor.
//
// Layer 1: eight bit characters at a time are read as one 64-bit word and
// turned into the byte they spell; a table gives its four digits. A word that
// holds a non-bit goes pair by pair.
//
// Merges: four characters at a time, when all four are single rows, are one
// index into the table's quad lookup (encode_tables.h), which gives what the
// plain steps would emit over them. Invariant between lookups: `taken` is 1
// when the character at p is the second half of a pair the last lookup took;
// it is folded into p before returning, so callers always see a free
// character at p.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "layers/encode_paths.h"

namespace file_scanner::encode_paths {

namespace {

// The four digits of the eight bits of each byte value, first pair first.
constexpr std::array<std::array<char, 4>, 256> layer1_quads = [] {
  std::array<std::array<char, 4>, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned k = 0; k < 4; ++k) t[b][k] = layer1_digits[(b >> (6 - 2 * k)) & 3u];
  }
  return t;
}();

// Reads eight characters; when all are bits, gives the byte that they spell,
// first character highest, else -1.
inline int bit_byte(const byte* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  // Every byte is "0" or "1" exactly when clearing its low bit gives "0".
  constexpr std::uint64_t low_bits = 0x0101010101010101ull;
  if ((x & ~low_bits) != 0x30 * low_bits) return -1;
  // Each character's bit sits at the bottom of its byte; the multiplication
  // gathers them into the top byte, first character highest.
  x &= low_bits;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<int>((x * 0x8040201008040201ull) >> 56);
  } else {
    return static_cast<int>((x * 0x0102040810204080ull) >> 56);
  }
}

}  // namespace

const byte* layer1_lookup(const byte* p, const byte* stop, const byte* end, char*& out) {
  char* w = out;
  for (; p < stop && end - p >= 8; p += 8) {
    const int value = bit_byte(p);
    if (value >= 0) {
      std::memcpy(w, layer1_quads[static_cast<unsigned>(value)].data(), 4);
      w += 4;
    } else {
      for (int k = 0; k < 8; k += 2) {
        const unsigned c0 = p[k], c1 = p[k + 1];
        if ((c0 | 1u) == '1' && (c1 | 1u) == '1') {
          *w++ = layer1_digits[((c0 & 1u) << 1) | (c1 & 1u)];
        }
      }
    }
  }
  out = w;
  return p;
}

const byte* merge_lookup(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                         char*& out) {
  if (!t.quads) return p;
  char* w = out;
  unsigned taken = 0;
  // Held apart from the table, as the stores of the output could alias it.
  const merge_quad* const quad = t.quad.data();
  const std::uint16_t* const place0 = t.place[0].data();
  const std::uint16_t* const place1 = t.place[1].data();
  const std::uint16_t* const place2 = t.place[2].data();
  const std::uint16_t* const place3 = t.place[3].data();
  const std::uint16_t* const pair_second = t.pair_second.data();
  // Where the lookup for the four characters at q is, quad_count or more
  // when one of them is no single row; q[4] is the fourth one's look-ahead.
  const auto lookup = [&](const byte* q) {
    return place0[q[0]] + place1[q[1]] + place2[q[2]] + place3[q[3]] +
           (pair_second[q[3]] == q[4] ? 1u : 0u);
  };
  // Both starts' texts and lengths are read before `taken` picks one, so
  // that the chain from one lookup to the next is only shifts.
  const auto emit = [&](const merge_quad& q) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t texts;
      std::uint16_t lengths;
      std::memcpy(&texts, q.text.data(), 8);
      std::memcpy(&lengths, q.length.data(), 2);
      const auto text = static_cast<std::uint32_t>(texts >> (32 * taken));
      std::memcpy(w, &text, 4);
      w += (lengths >> (8 * taken)) & 0xFFu;
    } else {
      std::memcpy(w, q.text[taken].data(), 4);
      w += q.length[taken];
    }
    taken = (q.takes_next >> taken) & 1u;
  };
  while (p < stop && end - p >= 5) {
    const unsigned at0 = lookup(p);
    if (at0 >= quad_count) {
      // A character that is no single row: one step, by the rule, past it.
      if (taken != 0) {
        taken = 0;
        ++p;
      } else {
        const byte c0 = p[0];
        if (pair_second[c0] == p[1]) {
          *w++ = t.pair_code[c0];
          p += 2;
        } else if (t.single[c0]) {
          *w++ = static_cast<char>(c0);
          p += 1;
        } else {
          p += 2;
        }
      }
      continue;
    }
    // Two lookups a round where the text allows, so that the work of the
    // second overlaps the first.
    const unsigned at1 = end - p >= 9 ? lookup(p + 4) : quad_count;
    emit(quad[at0]);
    p += 4;
    if (at1 < quad_count) {
      emit(quad[at1]);
      p += 4;
    }
  }
  out = w;
  return p + taken;
}

}  // namespace file_scanner::encode_paths
