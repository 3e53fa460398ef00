#include "bittext/bits.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/grow.h"
#include "bittext/bits_vector.h"

namespace file_scanner {

namespace {

using namespace bits_detail;

// The eight characters of each byte value, in memory order.
constexpr std::array<std::uint64_t, 256> make_expansion() {
  std::array<std::uint64_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint64_t word = 0;
    // Little-endian memory order: the first character is the lowest byte.
    for (unsigned i = 0; i < 8; ++i) {
      const std::uint64_t c = (b & (0x80u >> i)) ? '1' : '0';
      word |= c << (8 * i);
    }
    t[b] = word;
  }
  return t;
}
constexpr std::array<std::uint64_t, 256> expansion = make_expansion();

void expand_plain(const unsigned char* bytes, std::size_t n, char* w) {
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned bit = 0; bit < 8; ++bit) *w++ = (bytes[i] & (0x80u >> bit)) ? '1' : '0';
  }
}

void expand_lookup(const unsigned char* bytes, std::size_t n, char* w) {
  for (std::size_t i = 0; i < n; ++i, w += 8) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(w, &expansion[bytes[i]], 8);
    } else {
      expand_plain(bytes + i, 1, w);
    }
  }
}

// Eight bit characters at p into one byte.
void pack_plain(const char* p, std::size_t whole, char* out) {
  for (std::size_t i = 0; i < whole; ++i, p += 8) {
    unsigned v = 0;
    for (int bit = 0; bit < 8; ++bit) v = (v << 1) | (p[bit] == '1');
    out[i] = static_cast<char>(v);
  }
}

// Eight characters as one word: 0x80 in each byte that is "1", then one
// multiplication gathers those eight bits into the top byte, first character
// highest.
void pack_lookup(const char* p, std::size_t whole, char* out) {
  if constexpr (std::endian::native != std::endian::little) {
    pack_plain(p, whole, out);
    return;
  }
  constexpr std::uint64_t ones = 0x3131313131313131, low7 = 0x7F7F7F7F7F7F7F7F;
  constexpr std::uint64_t high = 0x8080808080808080, gather = 0x8040201008040201;
  for (std::size_t i = 0; i < whole; ++i, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t differ = word ^ ones;
    // High bit of each byte: set where the byte is not "1".
    const std::uint64_t other = ((differ & low7) + low7) | differ;
    const std::uint64_t one = ~other & high;
    out[i] = static_cast<char>(((one >> 7) * gather) >> 56);
  }
}

// The bit text kernels: each takes n units of input (bytes to expand, or
// eight characters to pack) and writes their output, and returns how many it
// took. A vector kernel leaves a tail shorter than its width to the lookup.
struct bit_loops {
  std::size_t (*expand)(const unsigned char* bytes, std::size_t n, char* out);
  std::size_t (*pack)(const char* bits, std::size_t whole, char* out);
};

template <auto Loop, typename Input>
std::size_t takes_all(const Input* in, std::size_t n, char* out) {
  Loop(in, n, out);
  return n;
}

constexpr kernel_family<bit_loops> bit_kernels = {
    {kernel::plain, {takes_all<expand_plain>, takes_all<pack_plain>}},
    {kernel::lookup, {takes_all<expand_lookup>, takes_all<pack_lookup>}},
#if FILE_SCANNER_X86
    {kernel::ssse3, {expand_ssse3, pack_ssse3}},
    {kernel::avx2, {expand_avx2, pack_avx2}},
#endif
#if FILE_SCANNER_NEON
    {kernel::neon, {expand_neon, pack_neon}},
#endif
};

}  // namespace

void append_bits(std::string_view bytes, std::string& bits, kernel k) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  append_written(bits, bits_per_byte * n, [&](char* w) {
    const std::size_t done = bit_kernels(k).expand(in, n, w);
    expand_lookup(in + done, n - done, w + bits_per_byte * done);
    return bits_per_byte * n;
  });
}

void pack_bits(pack_carry& carry, std::string_view bits, std::string& bytes, kernel k) {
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
  append_written(bytes, whole, [&](char* w) {
    const std::size_t done = bit_kernels(k).pack(p, whole, w);
    pack_lookup(p + bits_per_byte * done, whole - done, w + done);
    return whole;
  });
  for (p += 8 * whole; p != end; ++p) {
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

std::string pack_text(std::string_view bits, kernel k) {
  std::string bytes;
  bytes.reserve(bits.size() / 8 + 1);
  pack_carry carry;
  pack_bits(carry, bits, bytes, k);
  pack_finish(carry, bytes);
  return bytes;
}

}  // namespace file_scanner
