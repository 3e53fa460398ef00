// The code in lines: encode_bytes' pieces copied line by line, or, with
// the vector kernels, the lines made as the tokens are packed.
#include "layers/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "layers/stream_kernels.h"

namespace file_scanner::stream {

namespace {

// Copies a line. Lines are short, so a call to memcpy for each costs more than
// the copy: a line of 16 or more goes in 16-byte moves that stay inline, the
// last of them overlapping the one before.
inline void copy_line(char* w, const char* p, std::size_t n) {
  if (n < 16) {
    std::memcpy(w, p, n);
    return;
  }
  for (std::size_t j = 0; j + 16 < n; j += 16) std::memcpy(w + j, p + j, 16);
  std::memcpy(w + n - 16, p + n - 16, 16);
}

// Copies `n` characters of code at `p` to `w` in lines, and returns the end.
char* wrap_code(code_lines& lines, const char* p, std::size_t n, char* w) {
  const std::size_t wrap = lines.wrap;
  while (n != 0) {
    const std::size_t take = std::min(n, wrap - lines.column);
    copy_line(w, p, take);
    w += take;
    p += take;
    n -= take;
    lines.column += take;
    if (lines.column == wrap) {
      *w++ = '\n';
      lines.column = 0;
    }
  }
  return w;
}

// encode_bytes' pieces copied into lines, in parts whose code is still in the
// processor's cache when it is copied.
char* lines_by_copy(const encode_table& table, encode_stream& stream, code_lines& lines,
                    const unsigned char* in, std::size_t size, char* out, kernel k) {
  constexpr std::size_t part = 4096;
  if (stream.code.size() < part * max_code_per_byte + 64) {
    stream.code.resize(part * max_code_per_byte + 64);
  }
  code_pieces pieces;
  for (std::size_t at = 0; at < size; at += part) {
    encode_bytes(table, stream, in + at, std::min(part, size - at), stream.code.data(), pieces, k);
    for (std::size_t i = 0; i < pieces.count; ++i) {
      out = wrap_code(lines, pieces.piece[i].data(), pieces.piece[i].size(), out);
    }
  }
  return out;
}

// The tokens as encode_bytes makes them, in lines of 32 to `Widest`
// characters as they are made; other lines by copy.
template <auto Chunk, std::size_t Widest>
char* lines_by_tokens(const encode_table& table, encode_stream& stream, code_lines& lines,
                      const unsigned char* in, std::size_t size, char* out, kernel k) {
  if (size < 64 || lines.wrap < 32 || lines.wrap > Widest) {
    return lines_by_copy(table, stream, lines, in, size, out, k);
  }
  detail::code_out to{out, lines.wrap, lines.wrap - lines.column};
  Chunk(table, detail::token_rules_for(table), stream, in, size, to);
  lines.column = lines.wrap - to.room;
  return to.at;
}

// Each makes the code of a chunk in lines at `out` and gives its end; the
// kernel is the one it runs as, for encode_bytes.
using lines_loop = char* (*)(const encode_table& table, encode_stream& stream, code_lines& lines,
                             const unsigned char* in, std::size_t size, char* out, kernel k);

constexpr kernel_family<lines_loop> lines_kernels = {
    {kernel::plain, lines_by_copy},
#if FILE_SCANNER_X86
    // avx2 copies each line soon after it is made; avx512 puts each line
    // break in its place, in lines of 64 or more.
    {kernel::avx2, lines_by_tokens<detail::encode_chunk_avx2, 1024>},
    {kernel::avx512, lines_by_tokens<detail::encode_chunk_avx512, SIZE_MAX>},
#endif
};

}  // namespace

char* encode_lines(const encode_table& table, encode_stream& stream, code_lines& lines,
                   const unsigned char* in, std::size_t size, char* out, kernel k) {
  k = runnable_kernel(k);
  return lines_kernels.runnable(k)(table, stream, lines, in, size, out, k);
}

char* finish_lines(const encode_table& table, encode_stream& stream, code_lines& lines, char* out) {
  const std::string_view end = finish_code(table, stream);
  out = wrap_code(lines, end.data(), end.size(), out);
  if (lines.column != 0) {
    *out++ = '\n';
    lines.column = 0;
  }
  return out;
}

}  // namespace file_scanner::stream
