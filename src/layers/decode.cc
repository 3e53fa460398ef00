#include "layers/decode.h"

#include <cstring>

#include "base/grow.h"
#include "layers/decode_fused.h"
#include "layers/decode_vector.h"

namespace file_scanner {

namespace {

using namespace decode_detail;

// One character at a time, each by the fused table.
std::size_t decode_plain(const unsigned char* p, const unsigned char* end, char* out) {
  char* w = out;
  for (; p != end; ++p) {
    const fused_entry& e = fused[*p];
    for (unsigned i = 0; i < e.length; ++i) *w++ = e.text[i];
  }
  return static_cast<std::size_t>(w - out);
}

}  // namespace

namespace decode_detail {

// Two code characters a time by the table of pairs; a byte that stands for no
// bits takes a step of its own. Every copy is of the longest entry, which the
// bound on the output leaves room for.
std::size_t decode_lookup(const unsigned char* p, const unsigned char* end, char* out) {
  char* w = out;
  while (end - p >= 2) {
    const unsigned first = numbers[p[0]], second = numbers[p[1]];
    if ((first | second) & 0x80u) {
      const fused_entry& e = fused[*p];
      std::memcpy(w, e.text.data(), max_bits);
      w += e.length;
      ++p;
      continue;
    }
    const pair_entry& e = pairs[first | second << 3];
    std::memcpy(w, e.text.data(), 2 * max_bits);
    w += e.length;
    p += 2;
  }
  if (p != end) {
    const fused_entry& e = fused[*p];
    std::memcpy(w, e.text.data(), max_bits);
    w += e.length;
  }
  return static_cast<std::size_t>(w - out);
}

}  // namespace decode_detail

namespace {

// Each decodes [p, end) into out and gives the count of bit characters.
using decode_loop = std::size_t (*)(const unsigned char* p, const unsigned char* end, char* out);

constexpr kernel_family<decode_loop> decode_kernels = {
    {kernel::plain, decode_plain}, {kernel::lookup, decode_lookup},
#if FILE_SCANNER_X86
    {kernel::ssse3, decode_ssse3}, {kernel::avx2, decode_avx2},
#endif
#if FILE_SCANNER_NEON
    {kernel::neon, decode_neon},
#endif
};

}  // namespace

void decode_level(const level_table& table, std::string_view in, std::string& out) {
  append_written(out, 2 * in.size(), [&table, in](char* out_start) {
    // Locals, not the captures: the character stores could alias those.
    const level_entry* const t = table.data();
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = p + in.size();
    char* w = out_start;
    for (; p != end; ++p) {
      const level_entry& e = t[*p];
      std::memcpy(w, e.text.data(), 2);
      w += e.length;
    }
    return static_cast<std::size_t>(w - out_start);
  });
}

void decode_code_chunk(std::string_view code, std::string& bits, kernel k) {
  const auto* p = reinterpret_cast<const unsigned char*>(code.data());
  const auto* end = p + code.size();
  const decode_loop loop = decode_kernels(k);
  append_written(bits, max_bits * code.size(),
                 [loop, p, end](char* out) -> std::size_t { return loop(p, end, out); });
}

std::string decode_code(std::string_view code, kernel k) {
  std::string bits;
  decode_code_chunk(code, bits, k);
  return bits;
}

}  // namespace file_scanner
