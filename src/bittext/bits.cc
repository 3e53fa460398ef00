#include "bittext/bits.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace file_scanner {

namespace {

// The eight characters of each byte value, in memory order.
std::array<std::uint64_t, 256> make_expansion() {
  std::array<std::uint64_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    char chars[8];
    for (unsigned i = 0; i < 8; ++i) chars[i] = (b & (0x80u >> i)) ? '1' : '0';
    std::memcpy(&t[b], chars, 8);
  }
  return t;
}

const std::array<std::uint64_t, 256> expansion = make_expansion();

// Packs eight bit characters at p into one byte.
inline unsigned char pack8(const char* p) {
  unsigned v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 1) | (p[i] == '1');
  return static_cast<unsigned char>(v);
}

}  // namespace

void append_bits(std::string_view bytes, std::string& bits) {
  const std::size_t old = bits.size();
  bits.resize(old + 8 * bytes.size());
  char* w = bits.data() + old;
  for (unsigned char b : bytes) {
    std::memcpy(w, &expansion[b], 8);
    w += 8;
  }
}

void pack_bits(pack_carry& carry, std::string_view bits, std::string& bytes) {
  const char* p = bits.data();
  const char* end = p + bits.size();
  while (carry.count != 0 && p != end) {
    carry.value = (carry.value << 1) | (*p++ == '1');
    if (++carry.count == 8) {
      bytes.push_back(static_cast<char>(carry.value));
      carry = pack_carry{};
    }
  }
  const std::size_t whole = static_cast<std::size_t>(end - p) / 8;
  const std::size_t old = bytes.size();
  bytes.resize(old + whole);
  char* w = bytes.data() + old;
  for (std::size_t i = 0; i < whole; ++i, p += 8) w[i] = static_cast<char>(pack8(p));
  for (; p != end; ++p) {
    carry.value = (carry.value << 1) | (*p == '1');
    ++carry.count;
  }
}

void pack_finish(pack_carry& carry, std::string& bytes) {
  if (carry.count != 0) {
    bytes.push_back(static_cast<char>(carry.value << (8 - carry.count)));
  }
  carry = pack_carry{};
}

std::string pack_text(std::string_view bits) {
  std::string bytes;
  bytes.reserve(bits.size() / 8 + 1);
  pack_carry carry;
  pack_bits(carry, bits, bytes);
  pack_finish(carry, bytes);
  return bytes;
}

}  // namespace file_scanner
