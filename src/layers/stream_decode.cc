// The decoder: one character at a time (plain), two by the pair table
// (lookup), or 32 classified at once where the processor has AVX2, 64 with
// AVX-512, 16 with WebAssembly's SIMD or ARM's Advanced SIMD.
#include "layers/stream.h"

#include <cstdint>
#include <cstring>

#include "layers/stream_kernels.h"

namespace file_scanner::stream {

using detail::decode_lookup;
using detail::flush_bytes;

namespace {

// Appends one entry's bits; every 32 bits become four bytes at `out`.
inline char* add_bits(std::uint64_t& bits, unsigned& count, std::uint32_t value, unsigned n,
                      char* out) {
  bits = (bits << n) | value;
  count += n;  // below 48
  // Without a branch: the word is always stored, and kept only when whole.
  // Whether or not 32 bits are complete, the newest 32 start at count % 32.
  const auto group = static_cast<std::uint32_t>(bits >> (count & 31));
  const unsigned whole = count >> 5;
  count &= 31;
  const unsigned char be[4] = {
      static_cast<unsigned char>(group >> 24), static_cast<unsigned char>(group >> 16),
      static_cast<unsigned char>(group >> 8), static_cast<unsigned char>(group)};
  std::memcpy(out, be, 4);
  return out + 4 * whole;
}

}  // namespace

namespace detail {

char* flush_bytes(decode_carry& carry, char* out) {
  for (; carry.count >= 8; carry.count -= 8) {
    *out++ = static_cast<char>(carry.bits >> (carry.count - 8));
  }
  return out;
}

}  // namespace detail

namespace {

decoded decode_plain(const decode_table& table, decode_carry& carry, const unsigned char* in,
                     std::size_t size, char* out) {
  std::uint64_t bits = carry.bits;
  unsigned count = carry.count;
  bool garbage = false;
  for (std::size_t i = 0; i < size; ++i) {
    const decode_entry e = table.single[in[i]];
    if ((e.meta & decode_garbage) != 0 && !table.ignore_garbage) {
      garbage = true;
      break;
    }
    out = add_bits(bits, count, e.value, e.meta & 0x0fu, out);
  }
  carry.bits = bits;
  carry.count = count;
  if (garbage) return {flush_bytes(carry, out), true};
  return {out, false};
}

}  // namespace

namespace detail {

decoded decode_lookup(const decode_table& table, decode_carry& carry, const unsigned char* in,
                      std::size_t size, char* out) {
  const decode_carry before = carry;
  char* const start = out;
  std::uint64_t bits = carry.bits;
  unsigned count = carry.count;
  std::uint32_t seen = 0;
  const std::uint32_t* pairs = table.pairs->data();
  std::size_t i = 0;
  for (; i + 2 <= size; i += 2) {
    const std::uint32_t e = pairs[in[i] * 256u + in[i + 1]];
    seen |= e;
    out = add_bits(bits, count, e & 0xffff, (e >> 16) & 0xff, out);
  }
  if (i < size) {
    const decode_entry e = table.single[in[i]];
    seen |= std::uint32_t{e.meta} << 24;
    out = add_bits(bits, count, e.value, e.meta & 0x0fu, out);
  }
  if ((seen >> 24) & decode_garbage && !table.ignore_garbage) {
    // Seldom: find the character, and keep what comes before it.
    carry = before;
    return decode_plain(table, carry, in, size, start);
  }
  carry.bits = bits;
  carry.count = count;
  return {out, false};
}

}  // namespace detail

namespace {

using decode_loop = decoded (*)(const decode_table& table, decode_carry& carry,
                                const unsigned char* in, std::size_t size, char* out);

constexpr kernel_family<decode_loop> decode_kernels = {
    {kernel::plain, decode_plain},
    {kernel::lookup, decode_lookup},
#if FILE_SCANNER_X86
    {kernel::avx2, detail::decode_avx2},
    {kernel::avx512, detail::decode_avx512},
#endif
#if FILE_SCANNER_SIMD128
    {kernel::simd128, detail::decode_simd128},
#endif
#if FILE_SCANNER_NEON
    {kernel::neon, detail::decode_neon},
#endif
};

}  // namespace

decoded decode_chars(const decode_table& table, decode_carry& carry, const unsigned char* in,
                     std::size_t size, char* out, kernel k) {
  return decode_kernels(k)(table, carry, in, size, out);
}

char* decode_finish(decode_carry& carry, bool complete, char* out) {
  out = flush_bytes(carry, out);
  if (carry.count != 0 && complete) {
    *out++ = static_cast<char>(carry.bits << (8 - carry.count));
    carry = decode_carry{};
  }
  return out;
}

}  // namespace file_scanner::stream
