// What the stream codec's passes (stream_encode.cc, stream_lines.cc,
// stream_decode.cc) and their vector kernels share. Each pass takes its
// loop from its family's table (kernel_family); a kernel leaves what it has
// no loop for to the plain and lookup steps, declared here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/target.h"
#include "layers/stream.h"
#include "layers/stream_tables.h"

namespace file_scanner::stream::detail {

// Where the characters of the tokens go: at `at`, in lines of `wrap`
// characters when `wrap` is not 0, the current line taking `room` (1 to
// `wrap`) more before its line break.
struct code_out {
  char* at;
  std::size_t wrap;
  std::size_t room;
};

// A few characters, one at a time, as pack_tokens places them.
inline void put_chars(code_out& to, const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    *to.at++ = p[i];
    if (to.wrap != 0 && --to.room == 0) {
      *to.at++ = '\n';
      to.room = to.wrap;
    }
  }
}

// The two ends of a chunk that a vector kernel encodes as tokens, so that
// the code is only ever written on. What the carries hold before the chunk
// comes first: the start of the first byte's step; the mark returned says
// whether a token they hold takes the first byte's first digit.
inline std::uint32_t start_chunk(const encode_table& table, const token_rules& rules,
                                 const encode_stream& stream, const unsigned char* in,
                                 code_out& to) {
  const unsigned before = stream.state / 256;
  put_chars(to, table.steps[stream.state + in[0]].text.data(), table.finish_length[before]);
  return rules.taken[before][in[0] >> 6];
}
// The tokens went up to the last byte, leaving `taken` for it; its step
// gives the rest, less what the tokens gave already, and the state after the
// chunk.
inline void end_chunk(const encode_table& table, const token_rules& rules, std::uint32_t taken,
                      encode_stream& stream, const unsigned char* in, std::size_t size,
                      code_out& to) {
  const unsigned held = rules.state_after[taken][in[size - 2]];
  const encode_step& step = table.steps[held * 256 + in[size - 1]];
  const std::size_t given = table.finish_length[held];
  put_chars(to, step.text.data() + given, step.length - given);
  stream.state = step.next * 256u;
}

// The whole bytes that the carry holds.
char* flush_bytes(decode_carry& carry, char* out);
// Two characters at a time, by the pair table; from the first character
// that is not code (unless the table ignores garbage), one at a time.
decoded decode_lookup(const decode_table& table, decode_carry& carry, const unsigned char* in,
                      std::size_t size, char* out);

#if FILE_SCANNER_X86
// A chunk of at least 64 bytes, by the token rules of its layer, into `to`,
// with AVX2 (stream_encode_avx2.cc); the state after it in `stream`.
void encode_chunk_avx2(const encode_table& table, const token_rules& rules, encode_stream& stream,
                       const unsigned char* in, std::size_t size, code_out& to);
// The same with AVX-512's byte compression where there are no lines or lines
// of 64 or more, else as encode_chunk_avx2 (stream_encode_avx512.cc).
void encode_chunk_avx512(const encode_table& table, const token_rules& rules, encode_stream& stream,
                         const unsigned char* in, std::size_t size, code_out& to);
// 32 characters a round, classified by code_classes;
// the rest and a round with garbage by decode_lookup (stream_decode_avx2.cc).
decoded decode_avx2(const decode_table& table, decode_carry& carry, const unsigned char* in,
                    std::size_t size, char* out);
// 64 characters a round with AVX-512's byte compression, classified by
// code_classes; the rest and a round with garbage by
// decode_lookup (stream_decode_avx512.cc).
decoded decode_avx512(const decode_table& table, decode_carry& carry, const unsigned char* in,
                      std::size_t size, char* out);
#endif

#if FILE_SCANNER_SIMD128
// A chunk of at least 64 bytes, by the token rules of its layer, into `to`
// with no lines, 16 bytes at a time with WebAssembly's
// 128-bit SIMD (stream_encode_simd128.cc); the state after it in `stream`.
void encode_chunk_simd128(const encode_table& table, const token_rules& rules,
                          encode_stream& stream, const unsigned char* in, std::size_t size,
                          code_out& to);
// 16 characters a round, classified by code_classes; the rest and a round with garbage by
// decode_lookup (stream_decode_simd128.cc).
decoded decode_simd128(const decode_table& table, decode_carry& carry, const unsigned char* in,
                       std::size_t size, char* out);
#endif

#if FILE_SCANNER_NEON
// As the simd128 kernels, with Advanced SIMD on 64-bit ARM: a chunk of at
// least 64 bytes, by the token rules of its layer, into `to` with no lines,
// 16 bytes at a time (stream_encode_neon.cc); the state after it in
// `stream`.
void encode_chunk_neon(const encode_table& table, const token_rules& rules, encode_stream& stream,
                       const unsigned char* in, std::size_t size, code_out& to);
// 16 characters a round, classified by code_classes; the rest and a round
// with garbage by decode_lookup (stream_decode_neon.cc).
decoded decode_neon(const decode_table& table, decode_carry& carry, const unsigned char* in,
                    std::size_t size, char* out);
#endif

}  // namespace file_scanner::stream::detail
