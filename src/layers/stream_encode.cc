// The encoder: the chain of states followed byte by byte (plain), or in
// lanes side by side (lookup and the SSSE3 kernel), and the vector kernels'
// tokens (AVX2, AVX-512, WebAssembly's SIMD, ARM's Advanced SIMD) where the
// processor has them.
#include "layers/stream.h"

#include <array>
#include <bit>
#include <cstring>

#include "layers/stream_kernels.h"

namespace file_scanner::stream {

namespace {

// Writes one step's code at `out` and returns its end. Always eight bytes: the
// characters past the step's own are overwritten by the next step or lie past
// the end returned.
inline char* emit(const encode_step& step, char* out) {
  std::uint64_t word;
  std::memcpy(&word, &step, sizeof word);
  std::memcpy(out, &word, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    // The length is the seventh byte of the word: no second load.
    return out + ((word >> 48) & 0xff);
  } else {
    return out + step.length;
  }
}

// Follows the states over `in` from `state`, writing the code at `out`.
char* run_chain(const encode_table& table, unsigned& state, const unsigned char* in,
                std::size_t size, char* out) {
  const std::uint16_t* next = table.next.data();
  const encode_step* steps = table.steps.data();
  unsigned s = state;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned step = s + in[i];
    out = emit(steps[step], out);
    s = next[step];
  }
  state = s;
  return out;
}

// The lanes of a chunk followed side by side, each in registers of its own,
// for `lane` bytes: `Lane` when it is known at compile time (the offsets of
// the lanes' bytes are then constants), else 0.
template <std::size_t Lane>
void follow_lanes(const encode_table& table, std::array<unsigned, encode_lanes>& s,
                  std::array<char*, encode_lanes>& w, const unsigned char* in, std::size_t lane) {
  static_assert(encode_lanes == 4);
  const std::size_t stride = Lane != 0 ? Lane : lane;
  const std::uint16_t* next = table.next.data();
  const encode_step* steps = table.steps.data();
  unsigned s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
  char *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3];
  for (const unsigned char *p = in, *end = in + lane; p != end; ++p) {
    const unsigned t0 = s0 + p[0], t1 = s1 + p[stride], t2 = s2 + p[2 * stride],
                   t3 = s3 + p[3 * stride];
    s0 = next[t0];
    s1 = next[t1];
    s2 = next[t2];
    s3 = next[t3];
    w0 = emit(steps[t0], w0);
    w1 = emit(steps[t1], w1);
    w2 = emit(steps[t2], w2);
    w3 = emit(steps[t3], w3);
  }
  s = {s0, s1, s2, s3};
  w = {w0, w1, w2, w3};
}

// The lane of a chunk of 64 KiB, the block that layercode reads.
constexpr std::size_t full_lane = 64 * 1024 / encode_lanes;

}  // namespace

std::string_view finish_code(const encode_table& table, const encode_stream& stream) {
  const unsigned s = stream.state / 256;
  return {table.finish_text[s].data(), table.finish_length[s]};
}

namespace {

void add(code_pieces& code, const char* begin, const char* end) {
  if (end != begin) code.piece[code.count++] = {begin, static_cast<std::size_t>(end - begin)};
}

// The loops of the stream encoder: each encodes a chunk into `out` and
// gives the code as pieces, with no piece yet in `code`.
using encode_loop = void (*)(const encode_table& table, encode_stream& stream,
                             const unsigned char* in, std::size_t size, char* out,
                             code_pieces& code);

void encode_chain(const encode_table& table, encode_stream& stream, const unsigned char* in,
                  std::size_t size, char* out, code_pieces& code) {
  add(code, out, run_chain(table, stream.state, in, size, out));
}

void encode_in_lanes(const encode_table& table, encode_stream& stream, const unsigned char* in,
                     std::size_t size, char* out, code_pieces& code) {
  // The states form one chain from byte to byte, and following it is what
  // limits the speed. So a long chunk is cut into lanes that are followed side
  // by side, each into its own stretch of `out`, every lane but the first from
  // a guess: the start state. Then each lane is followed again from its true
  // start, beside the guess, until the two meet; from there on they are the
  // same. The true code of that head goes to `stream`, and the lane's code
  // is that head, then its own stretch from where the two met. Where they
  // never meet, the head is the whole lane and the lane ends in the true
  // chain's state.
  constexpr std::size_t lanes = encode_lanes;
  constexpr std::size_t min_lane = 1024;
  if (size < lanes * min_lane) {
    add(code, out, run_chain(table, stream.state, in, size, out));
    return;
  }

  const std::uint16_t* next = table.next.data();
  const encode_step* steps = table.steps.data();
  const std::size_t lane = size / lanes;  // the last lane also takes the rest
  const std::size_t last = size - (lanes - 1) * lane;
  // A lane's stretch, with room for its last step's eight-byte write.
  const std::size_t stretch = lane * max_code_per_byte + 8;
  std::array<unsigned, lanes> s = {stream.state};
  std::array<char*, lanes> w;
  for (std::size_t j = 0; j < lanes; ++j) w[j] = out + j * stretch;
  if (lane == full_lane) {
    follow_lanes<full_lane>(table, s, w, in, lane);
  } else {
    follow_lanes<0>(table, s, w, in, lane);
  }
  w[lanes - 1] =
      run_chain(table, s[lanes - 1], in + lanes * lane, size - lanes * lane, w[lanes - 1]);
  add(code, out, w[0]);  // the first lane started from the true state

  const std::size_t head_room = last * max_code_per_byte + 8;
  if (stream.heads.size() < lanes * head_room) stream.heads.resize(lanes * head_room);
  for (std::size_t j = 1; j < lanes; ++j) {
    const unsigned char* at = in + j * lane;
    const std::size_t length = j + 1 == lanes ? last : lane;
    const char* guessed = out + j * stretch;
    unsigned t = s[j - 1], g = 0;
    std::size_t i = 0, replaced = 0;
    char* const head = stream.heads.data() + j * head_room;
    char* h = head;
    for (; i < length && t != g; ++i) {
      h = emit(steps[t + at[i]], h);
      replaced += steps[g + at[i]].length;
      t = next[t + at[i]];
      g = next[g + at[i]];
    }
    if (i == length) s[j] = t;
    add(code, head, h);
    add(code, guessed + replaced, w[j]);
  }
  stream.state = s[lanes - 1];
}

// The tokens of the whole chunk with vector instructions, from 64 bytes on.
template <auto Chunk>
void encode_tokens(const encode_table& table, encode_stream& stream, const unsigned char* in,
                   std::size_t size, char* out, code_pieces& code) {
  if (size < 64) {
    encode_chain(table, stream, in, size, out, code);
    return;
  }
  detail::code_out to{out, 0, 0};
  Chunk(table, detail::token_rules_for(table), stream, in, size, to);
  add(code, out, to.at);
}

constexpr kernel_family<encode_loop> encode_kernels = {
    {kernel::plain, encode_chain},
    {kernel::lookup, encode_in_lanes},
#if FILE_SCANNER_X86
    {kernel::avx2, encode_tokens<detail::encode_chunk_avx2>},
    {kernel::avx512, encode_tokens<detail::encode_chunk_avx512>},
#endif
#if FILE_SCANNER_SIMD128
    {kernel::simd128, encode_tokens<detail::encode_chunk_simd128>},
#endif
#if FILE_SCANNER_NEON
    {kernel::neon, encode_tokens<detail::encode_chunk_neon>},
#endif
};

}  // namespace

void encode_bytes(const encode_table& table, encode_stream& stream, const unsigned char* in,
                  std::size_t size, char* out, code_pieces& code, kernel k) {
  code.count = 0;
  encode_kernels(k)(table, stream, in, size, out, code);
}

}  // namespace file_scanner::stream
