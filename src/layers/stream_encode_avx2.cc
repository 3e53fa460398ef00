// The encoder with AVX2: the tokens of 32 bytes at a time (stream_x86.h),
// their characters packed eight digits at a time with pext, and lines
// copied soon after they are made.
#include "layers/stream_x86.h"

#if FILE_SCANNER_X86

#include <cstring>
#include <utility>

namespace file_scanner::stream::detail {

namespace {

// The characters of the digits that begin tokens, from `blocks` blocks of
// digit_block_avx2's buffers, packed eight digits at a time with pext.
FILE_SCANNER_TARGET_AVX2 inline char* pack_tokens(const unsigned char* code,
                                                  const unsigned char* begins, std::size_t blocks,
                                                  char* out) {
  // Where in a block's buffers bytes 0-1, 2-3, ... 30-31 lie.
  constexpr std::array<unsigned, 16> offsets = {0,  8,  32, 40, 64, 72, 96,  104,
                                                16, 24, 48, 56, 80, 88, 112, 120};
  for (std::size_t b = 0; b < blocks; ++b, code += 128, begins += 128) {
    for (const unsigned at : offsets) {
      std::uint64_t c, m;
      std::memcpy(&c, code + at, 8);
      std::memcpy(&m, begins + at, 8);
      const std::uint64_t packed = _pext_u64(c, m);
      std::memcpy(out, &packed, 8);
      out += __builtin_popcountll(m) >> 3;
    }
  }
  return out;
}

// One 32-byte move; a memcpy of 32 bytes is made of two 16-byte ones.
FILE_SCANNER_TARGET_AVX2 inline void copy32(char* to, const char* p) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// A few characters, in 32-byte moves, the last overlapping the one before.
// Up to 32 bytes past `to + n` may be overwritten, and 32 bytes from `p`
// must be readable.
FILE_SCANNER_TARGET_AVX2 inline void copy_short(char* to, const char* p, std::size_t n) {
  for (std::size_t j = 0; j + 32 < n; j += 32) copy32(to + j, p + j);
  if (n >= 32) {
    copy32(to + n - 32, p + n - 32);
  } else {
    copy32(to, p);
  }
}

// Lines of a width known when compiling, `Wrap` (32 or more), eight at a
// time, each group's output in 32-byte moves at fixed places: the code of a
// move comes from one load, or, where a line break falls in it, from two loads
// a character apart, blended around the break.
template <std::size_t Wrap>
struct line_group {
  static_assert(Wrap >= 32, "at most one line break in 32 characters");
  static constexpr std::size_t lines = 8;
  static constexpr std::size_t code = lines * Wrap;
  static constexpr std::size_t size = lines * (Wrap + 1);
  static constexpr std::size_t moves = (size + 31) / 32;
};

// Bytes of a 32-byte register: 0xff at lanes past `K`, or at `K` alone.
template <std::size_t K>
inline constexpr std::array<char, 32> lanes_past = [] {
  std::array<char, 32> a{};
  for (std::size_t j = K + 1; j < 32; ++j) a[j] = -1;
  return a;
}();
template <std::size_t K>
inline constexpr std::array<char, 32> lane_at = [] {
  std::array<char, 32> a{};
  a[K] = -1;
  return a;
}();

// Move `Q` of a group whose code is at `p`, to the group's output at `w`.
// Up to 32 bytes past the group's output are overwritten, and read past its
// code.
template <std::size_t Wrap, std::size_t Q>
FILE_SCANNER_TARGET_AVX2 inline void group_move(char* w, const char* p) {
  constexpr std::size_t start = 32 * Q;
  constexpr std::size_t breaks_before = start / (Wrap + 1);
  constexpr std::size_t at = (breaks_before + 1) * (Wrap + 1) - 1 - start;  // the next break
  const char* from = p + start - breaks_before;
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  if constexpr (at < 32) {
    const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from - 1));
    v = _mm256_blendv_epi8(
        v, back, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes_past<at>.data())));
    v = _mm256_blendv_epi8(
        v, _mm256_set1_epi8('\n'),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_at<at>.data())));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + start), v);
}

template <std::size_t Wrap, std::size_t... Q>
FILE_SCANNER_TARGET_AVX2 inline void put_group(char* w, const char* p, std::index_sequence<Q...>) {
  (group_move<Wrap, Q>(w, p), ...);
}

// Copies the whole lines that the code from `p` to `end` holds to `to`,
// the first of them taking `to.room` characters, and returns where the
// rest begins. Lines of 32 characters or more; of `Wrap` when it is not 0,
// and then, unless `last`, the lines short of a whole group are left for
// the next call.
template <std::size_t Wrap>
FILE_SCANNER_TARGET_AVX2 inline const char* put_lines(code_out& to, const char* p, const char* end,
                                                      bool last) {
  const std::size_t wrap = Wrap != 0 ? Wrap : to.wrap;
  if (static_cast<std::size_t>(end - p) < to.room) return p;
  char* w = to.at;
  if (to.room != wrap) {  // the rest of a line begun before
    copy_short(w, p, to.room);
    w += to.room;
    *w++ = '\n';
    p += to.room;
    to.room = wrap;
  }
  if constexpr (Wrap != 0) {
    using group = line_group<Wrap>;
    for (; static_cast<std::size_t>(end - p) >= group::code; p += group::code, w += group::size) {
      put_group<Wrap>(w, p, std::make_index_sequence<group::moves>{});
    }
    if (!last) {
      to.at = w;
      return p;
    }
  }
  for (; static_cast<std::size_t>(end - p) >= wrap; p += wrap) {
    for (std::size_t j = 0; j + 32 < wrap; j += 32) copy32(w + j, p + j);
    copy32(w + wrap - 32, p + wrap - 32);
    w += wrap;
    *w++ = '\n';
  }
  to.at = w;
  return p;
}

// The rest of the code from `p` to `end`, less than a line, to `to`.
FILE_SCANNER_TARGET_AVX2 inline void put_rest(code_out& to, const char* p, const char* end) {
  const auto n = static_cast<std::size_t>(end - p);
  copy_short(to.at, p, n);
  to.at += n;
  to.room -= n;
}

// The tokens that begin in the `size` bytes at `in` (at least one), where
// in[size] is the byte that follows; the first digit taken as `taken` says.
// `taken` becomes the mark of the last byte's first digit. The digits of a
// run of blocks are worked out first, then packed, so that each of the two
// loops runs at its own pace.
//
// In lines, the code goes into a small buffer and from there into `to`,
// the lines that were complete four runs before, so that the copy overlaps
// with the work: their characters have by then left the processor's store
// queue (reading them while there is slow).
template <bool Lines, std::size_t Wrap = 0>
FILE_SCANNER_TARGET_AVX2 void encode_tokens_avx2(const token_rules& k, std::uint32_t& taken,
                                                 const unsigned char* in, std::size_t size,
                                                 code_out& to) {
  const __m256i pair_table = load_table(k.pair), code_table = load_table(k.code);
  constexpr std::size_t run = 4;               // blocks, each 256 bytes of buffers
  constexpr std::size_t runs = Lines ? 4 : 1;  // between two copies
  constexpr std::size_t stage_size = Lines ? 8192 + 1024 : 1;
  alignas(32) unsigned char code[run * 128], begins[run * 128];
  alignas(32) char stage[stage_size];
  char* w = Lines ? stage : to.at;
  const char* head = w;  // the first character not yet copied
  std::uint32_t marks = 0;
  std::size_t i = 0;
  while (i + 32 < size) {
    const char* const made = w;
    for (std::size_t r = 0; r < runs && i + 32 < size; ++r) {
      std::size_t blocks = 0;
      for (; blocks < run && i + 32 < size; ++blocks, i += 32) {
        digit_block_avx2(pair_table, code_table, in + i, taken, marks, 32, code + blocks * 128,
                         begins + blocks * 128);
      }
      w = pack_tokens(code, begins, blocks, w);
    }
    if constexpr (Lines) {
      head = put_lines<Wrap>(to, head, made, false);
      if (w - stage > 4096) {  // seldom: what is left back to the start
        const auto left = static_cast<std::size_t>(w - head);
        std::memmove(stage, head, left);
        head = stage;
        w = stage + left;
      }
    }
  }
  // The last 1 to 32 bytes and the one after them, from a copy with room to
  // read past them.
  alignas(32) unsigned char last[64] = {};
  const std::size_t rest = size - i;
  std::memcpy(last, in + i, rest + 1);
  digit_block_avx2(pair_table, code_table, last, taken, marks, static_cast<unsigned>(rest), code,
                   begins);
  w = pack_tokens(code, begins, 1, w);
  taken = (marks >> (rest - 1)) & 1;
  if constexpr (Lines) {
    head = put_lines<Wrap>(to, head, w, true);
    put_rest(to, head, w);
  } else {
    to.at = w;
  }
}

}  // namespace

// A chunk of at least two bytes: its ends by their steps (start_chunk,
// end_chunk), all but the last byte as tokens.
void encode_chunk_avx2(const encode_table& table, const token_rules& rules, encode_stream& stream,
                       const unsigned char* in, std::size_t size, code_out& to) {
  std::uint32_t taken = start_chunk(table, rules, stream, in, to);
  if (to.wrap == 0) {
    encode_tokens_avx2<false>(rules, taken, in, size - 1, to);
  } else if (to.wrap == 76) {
    encode_tokens_avx2<true, 76>(rules, taken, in, size - 1, to);
  } else {
    encode_tokens_avx2<true>(rules, taken, in, size - 1, to);
  }
  end_chunk(table, rules, taken, stream, in, size, to);
}

}  // namespace file_scanner::stream::detail

#endif
