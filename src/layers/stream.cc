#include "layers/stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "layers/tables.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FILE_SCANNER_STREAM_X86 1
#endif

namespace file_scanner::stream {

namespace {

// ---------------------------------------------------------------------------
// The step rules, run by the compiler.

// A few characters, built at compile time.
struct small_text {
  std::array<char, 8> c{};
  std::size_t n = 0;
  constexpr void push(char x) { c[n++] = x; }
};

constexpr bool is_single(const merge_rows& rows, char c) {
  for (const char s : rows.singles) {
    if (s == c) return true;
  }
  return false;
}

constexpr bool begins_pair(const merge_rows& rows, char c) {
  for (const pair_row& row : rows.pairs) {
    if (row.first == c) return true;
  }
  return false;
}

// Every character a layer emits is one of its single rows' or its codes.
constexpr bool emits(const merge_rows& rows, char c) {
  for (const pair_row& row : rows.pairs) {
    if (row.code == c) return true;
  }
  return is_single(rows, c);
}

// A merging pass meets a character that no row matches only in a text that is
// not the output of the layer below; the encoder is never given one, so its
// steps need no state for the character such a step would pass over.
constexpr bool layers_chain() {
  for (const char d : layer1_digits) {
    if (!is_single(layer2_rows, d)) return false;
  }
  for (unsigned c = 1; c < 256; ++c) {
    if (emits(layer2_rows, static_cast<char>(c)) && !is_single(layer3_rows, static_cast<char>(c))) {
      return false;
    }
  }
  return true;
}
static_assert(layers_chain(), "each layer's alphabet must be the single rows of the next");

// One character into a merging pass whose step has begun at `pending` (-1:
// at no character). A step waits for its look-ahead only when its first
// character begins a pair row; otherwise it ends at once.
constexpr void merge_push(const merge_rows& rows, int& pending, char c, small_text& out) {
  if (pending >= 0) {
    const char first = static_cast<char>(pending);
    pending = -1;
    for (const pair_row& row : rows.pairs) {
      if (row.first == first && row.second == c) {
        out.push(row.code);
        return;
      }
    }
    out.push(first);  // a single row: the step takes one character
  }
  if (begins_pair(rows, c)) {
    pending = static_cast<unsigned char>(c);
  } else {
    out.push(c);
  }
}

// The end of the text: the look-ahead is the zero character, which
// completes no pair.
constexpr void merge_end(int& pending, small_text& out) {
  if (pending >= 0) out.push(static_cast<char>(pending));
  pending = -1;
}

// The carries of the layer-2 and layer-3 passes between two bytes. A byte's
// eight bits always make whole layer-1 pairs, so layer 1 carries nothing.
struct carries {
  int layer2 = -1;
  int layer3 = -1;
  constexpr bool operator==(const carries&) const = default;
};

// Hands the layer-2 output `text` on to layer 3 when the table is for it.
constexpr void to_layer3(int layer, carries& s, const small_text& text, small_text& out) {
  for (std::size_t i = 0; i < text.n; ++i) {
    if (layer == 2) {
      out.push(text.c[i]);
    } else {
      merge_push(layer3_rows, s.layer3, text.c[i], out);
    }
  }
}

// The passes up to `layer` over one layer-1 digit, from the carries `s`.
constexpr void run_digit(int layer, carries& s, char digit, small_text& out) {
  if (layer == 1) {
    out.push(digit);
    return;
  }
  small_text layer2;
  merge_push(layer2_rows, s.layer2, digit, layer2);
  to_layer3(layer, s, layer2, out);
}

// The passes up to `layer` over one byte, from the carries `s`.
constexpr small_text run_byte(int layer, carries& s, unsigned byte) {
  small_text out;
  for (int shift = 6; shift >= 0; shift -= 2) {
    run_digit(layer, s, layer1_digits[(byte >> shift) & 3], out);  // bits first to last
  }
  return out;
}

constexpr small_text finish_passes(int layer, carries s) {
  small_text out;
  if (layer == 1) return out;
  small_text layer2;
  merge_end(s.layer2, layer2);
  to_layer3(layer, s, layer2, out);
  if (layer == 3) merge_end(s.layer3, out);
  return out;
}

// Every state reachable from the start, numbered in the order they are met.
struct state_list {
  std::array<carries, max_states> carried{};
  unsigned count = 1;
};

constexpr state_list reachable_states(int layer) {
  state_list list;
  for (unsigned s = 0; s < list.count; ++s) {
    for (unsigned b = 0; b < 256; ++b) {
      carries after = list.carried[s];
      (void)run_byte(layer, after, b);
      unsigned next = 0;
      while (next < list.count && !(list.carried[next] == after)) ++next;
      if (next == list.count)
        list.carried[list.count++] = after;  // past max_states: not a constant
    }
  }
  return list;
}

// Each byte's step from each reachable state.
constexpr encode_table make_encode_table(int layer) {
  encode_table t{};
  const state_list list = reachable_states(layer);
  const std::array<carries, max_states>& states = list.carried;
  const unsigned count = list.count;
  for (unsigned s = 0; s < count; ++s) {
    const small_text end = finish_passes(layer, states[s]);
    for (std::size_t i = 0; i < end.n; ++i) t.finish_text[s][i] = end.c[i];
    t.finish_length[s] = static_cast<std::uint8_t>(end.n);
    for (unsigned b = 0; b < 256; ++b) {
      carries after = states[s];
      const small_text text = run_byte(layer, after, b);
      unsigned next = 0;
      while (!(states[next] == after)) ++next;
      encode_step& step = t.steps[s * 256 + b];
      for (std::size_t i = 0; i < text.n; ++i) step.text[i] = text.c[i];
      step.length = static_cast<std::uint8_t>(text.n);
      step.next = static_cast<std::uint8_t>(next);
      t.next[s * 256 + b] = static_cast<std::uint16_t>(next * 256);
    }
  }
  t.states = count;
  t.layer = layer;
  return t;
}

constexpr std::array<encode_table, 3> encode_tables = {make_encode_table(1), make_encode_table(2),
                                                       make_encode_table(3)};

// The same code seen as tokens over the layer-1 digits. A token begins at a
// digit that no token before has taken, takes the next digit too when the
// two are a pair, and gives one character; whether a digit is taken depends
// on the digit before alone, so the characters of many bytes can be worked
// out side by side once it is known, for the first digit of each byte,
// whether a token of the byte before takes it. The rules are read off the
// passes, over two digits; they hold when, for every state and byte, the
// tokens of the byte are exactly the code of its step, less what the carries
// held before it, plus what they hold after it (checked below for every
// case). Digits are values 0 to 3, pairs first * 4 + second.
struct token_rules {
  bool usable = false;
  std::array<unsigned char, 16> pair{};  // 0xff: a token at the first takes the second
  std::array<unsigned char, 16> code{};  // the character of a token at the first
  // By state and the value of the next byte's first digit: 1 when a token
  // that the carries hold takes that digit.
  std::array<std::array<unsigned char, 4>, max_states> taken{};
  // By that mark for a byte's first digit, and the byte: the state after it.
  std::array<std::array<unsigned char, 256>, 2> state_after{};
};

constexpr int digit_value(char c) {
  for (unsigned v = 0; v < layer1_digits.size(); ++v) {
    if (layer1_digits[v] == c) return static_cast<int>(v);
  }
  return -1;
}

// The tokens that begin in a byte, the first digit taken or not, before a
// byte whose first digit is `next`; and whether the last token takes it.
struct token_step {
  small_text text;
  bool taken_next = false;
};
constexpr token_step byte_tokens(const token_rules& k, bool taken, unsigned byte, unsigned next) {
  const unsigned d[5] = {byte >> 6, (byte >> 4) & 3, (byte >> 2) & 3, byte & 3, next};
  token_step t;
  bool begins = !taken;
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned pair = d[i] * 4 + d[i + 1];
    if (begins) t.text.push(static_cast<char>(k.code[pair]));
    begins = !(begins && k.pair[pair] != 0);
  }
  t.taken_next = !begins;
  return t;
}

constexpr bool same_text(const small_text& a, const small_text& b) {
  if (a.n != b.n) return false;
  for (std::size_t i = 0; i < a.n; ++i) {
    if (a.c[i] != b.c[i]) return false;
  }
  return true;
}

constexpr token_rules make_token_rules(int layer) {
  token_rules k;
  for (unsigned pair = 0; pair < 16; ++pair) {
    carries s;
    small_text out;
    run_digit(layer, s, layer1_digits[pair / 4], out);
    run_digit(layer, s, layer1_digits[pair % 4], out);
    const small_text end = finish_passes(layer, s);
    for (std::size_t i = 0; i < end.n; ++i) out.push(end.c[i]);
    if (out.n != 1 && out.n != 2) return token_rules{};
    k.pair[pair] = out.n == 1 ? 0xff : 0;
    k.code[pair] = static_cast<unsigned char>(out.c[0]);
  }
  const encode_table& table = encode_tables[static_cast<std::size_t>(layer - 1)];
  const state_list list = reachable_states(layer);
  for (unsigned s = 0; s < table.states; ++s) {
    const int held = list.carried[s].layer2;
    for (unsigned next = 0; next < 4; ++next) {
      const int v = held < 0 ? -1 : digit_value(static_cast<char>(held));
      k.taken[s][next] = v >= 0 && k.pair[static_cast<unsigned>(v) * 4 + next] != 0 ? 1 : 0;
    }
  }
  for (unsigned b = 0; b < 256; ++b) {
    k.state_after[0][b] = table.steps[b].next;
    for (unsigned s = table.states; s-- > 0;) {
      if (k.taken[s][b >> 6] != 0) k.state_after[1][b] = table.steps[s * 256 + b].next;
    }
  }
  // What the carries of a state give, before a byte whose first digit is
  // `next`: the first characters of its step, the same for every such byte.
  const auto held_code = [&table](unsigned s, unsigned next) {
    small_text held;
    const encode_step& step = table.steps[s * 256 + next * 64];
    for (std::size_t i = 0; i < table.finish_length[s] && i < step.length; ++i) {
      held.push(step.text[i]);
    }
    return held;
  };
  for (unsigned s = 0; s < table.states; ++s) {
    for (unsigned b = 0; b < 256; ++b) {
      const encode_step& step = table.steps[s * 256 + b];
      const std::size_t held = table.finish_length[s];
      if (step.length < held) return token_rules{};
      small_text own;
      for (std::size_t i = 0; i < step.length; ++i) {
        if (i < held && step.text[i] != held_code(s, b >> 6).c[i]) return token_rules{};
        if (i >= held) own.push(step.text[i]);
      }
      const bool taken = k.taken[s][b >> 6] != 0;
      if (k.state_after[taken][b] != step.next) return token_rules{};
      for (unsigned next = 0; next < 4; ++next) {
        small_text expected = own;
        const small_text after = held_code(step.next, next);
        for (std::size_t i = 0; i < after.n; ++i) expected.push(after.c[i]);
        const token_step t = byte_tokens(k, taken, b, next);
        if (!same_text(t.text, expected)) return token_rules{};
        if (t.taken_next != (k.taken[step.next][next] != 0)) return token_rules{};
      }
    }
  }
  // The vector kernel finds the marks of many bytes at once as the carries
  // of an addition: a byte's last token takes the next digit always, never,
  // or when its own first digit is taken, but never only when it is free.
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned next = 0; next < 4; ++next) {
      if (byte_tokens(k, false, b, next).taken_next && !byte_tokens(k, true, b, next).taken_next) {
        return token_rules{};
      }
    }
  }
  k.usable = true;
  return k;
}

constexpr std::array<token_rules, 3> token_tables = {make_token_rules(1), make_token_rules(2),
                                                     make_token_rules(3)};

// What one level of the decoder gives for a text: a pair row's code becomes
// its two characters, a single row's character stays, any other is dropped.
constexpr small_text undo_layer(const merge_rows& rows, const small_text& in) {
  small_text out;
  for (std::size_t i = 0; i < in.n; ++i) {
    bool code = false;
    for (const pair_row& row : rows.pairs) {
      if (row.code == in.c[i]) {
        out.push(row.first);
        out.push(row.second);
        code = true;
        break;
      }
    }
    if (!code && is_single(rows, in.c[i])) out.push(in.c[i]);
  }
  return out;
}

constexpr decode_entry decode_char(unsigned c) {
  small_text text;
  text.push(static_cast<char>(c));
  text = undo_layer(layer2_rows, undo_layer(layer3_rows, text));
  decode_entry e{};
  for (std::size_t i = 0; i < text.n; ++i) {
    for (unsigned v = 0; v < layer1_digits.size(); ++v) {
      if (layer1_digits[v] == text.c[i]) {
        e.value = static_cast<std::uint8_t>(e.value << 2 | v);
        e.meta = static_cast<std::uint8_t>(e.meta + 2);
      }
    }
  }
  if (e.meta == 0 && c != '\n') e.meta = decode_garbage;
  return e;
}

constexpr std::array<decode_entry, 256> make_singles() {
  std::array<decode_entry, 256> single{};
  for (unsigned c = 0; c < 256; ++c) single[c] = decode_char(c);
  return single;
}
constexpr std::array<decode_entry, 256> decode_singles = make_singles();

constexpr bool fits_entries() {
  for (const decode_entry e : decode_singles) {
    if ((e.meta & 0x0fu) > 8) return false;
  }
  return true;
}
static_assert(fits_entries(), "a code character stands for at most eight bits");

constexpr std::array<std::uint32_t, 256 * 256> make_pairs() {
  std::array<std::uint32_t, 256 * 256> pairs{};
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const decode_entry a = decode_singles[first], b = decode_singles[second];
      const unsigned n = b.meta & 0x0fu;
      const std::uint32_t value = (std::uint32_t{a.value} << n) | b.value;
      const std::uint32_t count = (a.meta & 0x0fu) + n;
      const std::uint32_t garbage = (a.meta | b.meta) & decode_garbage;
      pairs[first * 256 + second] = value | count << 16 | garbage << 24;
    }
  }
  return pairs;
}
constexpr std::array<std::uint32_t, 256 * 256> decode_pairs = make_pairs();

constexpr decode_table strict_table = {false, decode_singles, &decode_pairs};
constexpr decode_table lax_table = {true, decode_singles, &decode_pairs};

// ---------------------------------------------------------------------------
// Encoding.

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

#if FILE_SCANNER_STREAM_X86

// A table of 16 bytes in both halves of a register, for byte shuffles.
__attribute__((target("avx2"))) inline __m256i load_table(const std::array<unsigned char, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// Four registers of bytes stored as one of four-byte groups, a byte from
// each; each 32 bytes at `to` hold groups 4k to 4k + 3 and, in their second
// half, 16 + 4k to 16 + 4k + 3.
__attribute__((target("avx2"))) inline void interleave(__m256i a0, __m256i a1, __m256i a2,
                                                       __m256i a3, unsigned char* to) {
  const __m256i t0 = _mm256_unpacklo_epi8(a0, a1), t1 = _mm256_unpackhi_epi8(a0, a1);
  const __m256i t2 = _mm256_unpacklo_epi8(a2, a3), t3 = _mm256_unpackhi_epi8(a2, a3);
  _mm256_store_si256(reinterpret_cast<__m256i*>(to), _mm256_unpacklo_epi16(t0, t2));
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 32), _mm256_unpackhi_epi16(t0, t2));
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 64), _mm256_unpacklo_epi16(t1, t3));
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 96), _mm256_unpackhi_epi16(t1, t3));
}

// The digits of 32 bytes at `p` (and the first digit of p[32]), for bytes
// whose first digit the byte before takes as `taken` says; `taken` becomes
// the mark of the byte after them, and bit j of `marks` that of byte j. The
// characters are worked out for every digit with byte shuffles and stored,
// each byte's four in order, at `code`, and at `begins` 0xff for each digit
// that begins a token and 0 for one taken. Only the first `valid` bytes
// begin tokens.
__attribute__((target("avx2,bmi2,popcnt"))) inline void digit_block_avx2(
    __m256i pair_table, __m256i code_table, const unsigned char* p, std::uint32_t& taken,
    std::uint32_t& marks, unsigned valid, unsigned char* code, unsigned char* begins) {
  const __m256i low4 = _mm256_set1_epi8(0x0f);
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  // The four digit pairs of each byte: its digits 0-1, 1-2, 2-3, and its
  // last digit with the next byte's first.
  const __m256i d01 = _mm256_and_si256(_mm256_srli_epi16(x, 4), low4);
  const __m256i d12 = _mm256_and_si256(_mm256_srli_epi16(x, 2), low4);
  const __m256i d23 = _mm256_and_si256(x, low4);
  const __m256i d3n =
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 2), _mm256_set1_epi8(0x0c)),
                      _mm256_and_si256(_mm256_srli_epi16(after, 6), _mm256_set1_epi8(0x03)));
  const __m256i p01 = _mm256_shuffle_epi8(pair_table, d01);
  const __m256i p12 = _mm256_shuffle_epi8(pair_table, d12);
  const __m256i p23 = _mm256_shuffle_epi8(pair_table, d23);
  const __m256i p3n = _mm256_shuffle_epi8(pair_table, d3n);
  // Whether each byte's last token takes the next byte's first digit, with
  // its own first digit free (f0) or taken (f1). Where both are set the byte
  // sets the next one's mark, where only f1 is it hands its own on: the
  // marks are the carries of f0 + f1 (make_token_rules checks that no byte
  // inverts its mark).
  const __m256i f0 =
      _mm256_andnot_si256(_mm256_andnot_si256(_mm256_andnot_si256(p01, p12), p23), p3n);
  const __m256i f1 = _mm256_andnot_si256(_mm256_andnot_si256(p12, p23), p3n);
  const auto m0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(f0));
  const auto m1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(f1));
  const std::uint64_t sum = std::uint64_t{m0} + m1 + taken;
  marks = static_cast<std::uint32_t>(sum) ^ m0 ^ m1;
  taken = static_cast<std::uint32_t>(sum >> 32);
  // The marks as bytes, then which digits a token before takes.
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(marks)),
                          _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                           2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  const __m256i z0 = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
  const __m256i z1 = _mm256_andnot_si256(z0, p01);
  const __m256i z2 = _mm256_andnot_si256(z1, p12);
  const __m256i z3 = _mm256_andnot_si256(z2, p23);
  // Bytes past `valid` begin no token.
  const __m256i index =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i keep = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(valid)), index);
  interleave(_mm256_shuffle_epi8(code_table, d01), _mm256_shuffle_epi8(code_table, d12),
             _mm256_shuffle_epi8(code_table, d23), _mm256_shuffle_epi8(code_table, d3n), code);
  interleave(_mm256_andnot_si256(z0, keep), _mm256_andnot_si256(z1, keep),
             _mm256_andnot_si256(z2, keep), _mm256_andnot_si256(z3, keep), begins);
}

// Where the characters of the tokens go: at `at`, in lines of `wrap`
// characters when `wrap` is not 0, the current line taking `room` (1 to
// `wrap`) more before its line break.
struct code_out {
  char* at;
  std::size_t wrap;
  std::size_t room;
};

// The characters of the digits that begin tokens, from `blocks` blocks of
// digit_block_avx2's buffers, packed eight digits at a time with pext.
__attribute__((target("avx2,bmi2,popcnt"))) inline char* pack_tokens(const unsigned char* code,
                                                                     const unsigned char* begins,
                                                                     std::size_t blocks,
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
__attribute__((target("avx2"))) inline void copy32(char* to, const char* p) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// A few characters, in 32-byte moves, the last overlapping the one before.
// Up to 32 bytes past `to + n` may be overwritten, and 32 bytes from `p`
// must be readable.
__attribute__((target("avx2"))) inline void copy_short(char* to, const char* p, std::size_t n) {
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
__attribute__((target("avx2"))) inline void group_move(char* w, const char* p) {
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
__attribute__((target("avx2"))) inline void put_group(char* w, const char* p,
                                                      std::index_sequence<Q...>) {
  (group_move<Wrap, Q>(w, p), ...);
}

// Copies the whole lines that the code from `p` to `end` holds to `to`,
// the first of them taking `to.room` characters, and returns where the
// rest begins. Lines of 32 characters or more; of `Wrap` when it is not 0,
// and then, unless `last`, the lines short of a whole group are left for
// the next call.
template <std::size_t Wrap>
__attribute__((target("avx2"))) inline const char* put_lines(code_out& to, const char* p,
                                                             const char* end, bool last) {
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
__attribute__((target("avx2"))) inline void put_rest(code_out& to, const char* p, const char* end) {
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
__attribute__((target("avx2,bmi2,popcnt"))) void encode_tokens_avx2(const token_rules& k,
                                                                    std::uint32_t& taken,
                                                                    const unsigned char* in,
                                                                    std::size_t size,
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

// With AVX-512 and its byte compression (VBMI2): the characters of 64
// digits at a time packed by one compression, from the 64 digits of 16
// bytes, which digit_block_avx2's buffers hold as 8-byte pieces in the order
// its byte interleaving leaves (pack_tokens' offsets): a block's bytes 0-15
// are the pieces 0, 1, 4, 5, 8, 9, 12 and 13 of its 16, bytes 16-31 the
// others. The characters are gathered by a permutation of pieces, the marks
// of the digits that begin tokens as bits, by pext.
//
// In lines of `to.wrap` characters (64 or more, so that at most one line
// break falls among the characters of 64 digits), the break goes in with the
// same stores: the 64 characters are stored, those from the break on stored
// again one place further (a masked store), and the break written between.
// Breaks come at a steady pace, which the branch predictor learns: the
// branch measured faster than a form without it, whose chain from one
// group's line position to the next was longer.
template <bool Lines>
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) inline void pack_tokens_avx512(
    const unsigned char* code, const unsigned char* begins, std::size_t blocks, code_out& to) {
  const __m512i pieces[2] = {_mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13),
                             _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15)};
  constexpr std::uint64_t half_marks[2] = {0x0000ffff0000ffffull, 0xffff0000ffff0000ull};
  char* w = to.at;
  std::uint64_t room = to.room;
  const std::uint64_t wrap = to.wrap;
  for (std::size_t b = 0; b < blocks; ++b, code += 128, begins += 128) {
    const __m512i c0 = _mm512_load_si512(code), c1 = _mm512_load_si512(code + 64);
    const std::uint64_t m0 = _mm512_movepi8_mask(_mm512_load_si512(begins));
    const std::uint64_t m1 = _mm512_movepi8_mask(_mm512_load_si512(begins + 64));
    for (int h = 0; h < 2; ++h) {
      const std::uint64_t m = _pext_u64(m0, half_marks[h]) | _pext_u64(m1, half_marks[h]) << 32;
      const __m512i x = _mm512_maskz_compress_epi8(m, _mm512_permutex2var_epi64(c0, pieces[h], c1));
      const auto n = static_cast<std::uint64_t>(__builtin_popcountll(m));
      _mm512_storeu_si512(w, x);
      if constexpr (Lines) {
        if (n < room) {
          w += n;
          room -= n;
        } else {  // the lanes from the break on, none for a break after all 64
          _mm512_mask_storeu_epi8(w + 1, ~_bzhi_u64(~0ull, static_cast<unsigned>(room)), x);
          w[room] = '\n';
          w += n + 1;
          room += wrap - n;
        }
      } else {
        w += n;
      }
    }
  }
  to.at = w;
  if constexpr (Lines) to.room = room;
}

// The tokens as encode_tokens_avx2 finds them, packed by pack_tokens_avx512
// straight into `to`, in lines or not.
template <bool Lines>
__attribute__((target("avx512f,avx512bw,avx512vbmi2,avx2,bmi2,popcnt"))) void encode_tokens_avx512(
    const token_rules& k, std::uint32_t& taken, const unsigned char* in, std::size_t size,
    code_out& to) {
  const __m256i pair_table = load_table(k.pair), code_table = load_table(k.code);
  constexpr std::size_t run = 4;  // blocks, each 256 bytes of buffers
  alignas(64) unsigned char code[run * 128], begins[run * 128];
  std::uint32_t marks = 0;
  std::size_t i = 0;
  while (i + 32 < size) {
    std::size_t blocks = 0;
    for (; blocks < run && i + 32 < size; ++blocks, i += 32) {
      digit_block_avx2(pair_table, code_table, in + i, taken, marks, 32, code + blocks * 128,
                       begins + blocks * 128);
    }
    pack_tokens_avx512<Lines>(code, begins, blocks, to);
  }
  // The last 1 to 32 bytes and the one after them, from a copy with room to
  // read past them.
  alignas(32) unsigned char last[64] = {};
  const std::size_t rest = size - i;
  std::memcpy(last, in + i, rest + 1);
  digit_block_avx2(pair_table, code_table, last, taken, marks, static_cast<unsigned>(rest), code,
                   begins);
  pack_tokens_avx512<Lines>(code, begins, 1, to);
  taken = (marks >> (rest - 1)) & 1;
}

// A chunk of at least two bytes through encode_tokens_avx2, which leaves
// the last byte for its step, so that the code is only ever written on. What
// the carries hold before the chunk comes first: the start of the first
// byte's step. The last byte's step then gives the rest, less what the
// tokens gave already, and the state after the chunk.
void encode_chunk_avx2(const encode_table& table, const token_rules& rules, encode_stream& stream,
                       const unsigned char* in, std::size_t size, code_out& to, kernel k) {
  const unsigned before = stream.state / 256;
  put_chars(to, table.steps[stream.state + in[0]].text.data(), table.finish_length[before]);
  std::uint32_t taken = rules.taken[before][in[0] >> 6];
  if (k == kernel::avx512 && to.wrap == 0) {
    encode_tokens_avx512<false>(rules, taken, in, size - 1, to);
  } else if (k == kernel::avx512 && to.wrap >= 64) {
    encode_tokens_avx512<true>(rules, taken, in, size - 1, to);
  } else if (to.wrap == 0) {
    encode_tokens_avx2<false>(rules, taken, in, size - 1, to);
  } else if (to.wrap == 76) {
    encode_tokens_avx2<true, 76>(rules, taken, in, size - 1, to);
  } else {
    encode_tokens_avx2<true>(rules, taken, in, size - 1, to);
  }
  const unsigned held = rules.state_after[taken][in[size - 2]];
  const encode_step& step = table.steps[held * 256 + in[size - 1]];
  const std::size_t given = table.finish_length[held];
  put_chars(to, step.text.data() + given, step.length - given);
  stream.state = step.next * 256u;
}

#endif

// The lane of a chunk of 64 KiB, the block that layercode reads.
constexpr std::size_t full_lane = 64 * 1024 / encode_lanes;

}  // namespace

const encode_table& encode_table_for(int layer) {
  return encode_tables.at(static_cast<std::size_t>(layer - 1));
}

std::string_view finish_code(const encode_table& table, const encode_stream& stream) {
  const unsigned s = stream.state / 256;
  return {table.finish_text[s].data(), table.finish_length[s]};
}

void encode_bytes(const encode_table& table, encode_stream& stream, const unsigned char* in,
                  std::size_t size, char* out, code_pieces& code, kernel k) {
  k = runnable_kernel(k);
  code.count = 0;
  const auto add = [&code](const char* begin, const char* end) {
    if (end != begin) code.piece[code.count++] = {begin, static_cast<std::size_t>(end - begin)};
  };
  // The states form one chain from byte to byte, and following it is what
  // limits the speed. So a long chunk is cut into lanes that are followed side
  // by side, each into its own stretch of `out`, every lane but the first from
  // a guess: the start state. Then each lane is followed again from its true
  // start, beside the guess, until the two meet; from there on they are the
  // same. The true code of that head goes to `stream`, and the lane's code
  // is that head, then its own stretch from where the two met. Where they
  // never meet, the head is the whole lane and the lane ends in the true
  // chain's state.
#if FILE_SCANNER_STREAM_X86
  // The tokens of the whole chunk with vector instructions.
  if (k >= kernel::avx2 && size >= 64) {
    const token_rules& rules = token_tables.at(static_cast<std::size_t>(table.layer - 1));
    if (rules.usable) {
      code_out to{out, 0, 0};
      encode_chunk_avx2(table, rules, stream, in, size, to, k);
      add(out, to.at);
      return;
    }
  }
#endif
  constexpr std::size_t lanes = encode_lanes;
  constexpr std::size_t min_lane = 1024;
  if (k == kernel::plain || size < lanes * min_lane) {
    add(out, run_chain(table, stream.state, in, size, out));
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
  add(out, w[0]);  // the first lane started from the true state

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
    add(head, h);
    add(guessed + replaced, w[j]);
  }
  stream.state = s[lanes - 1];
}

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

}  // namespace

char* encode_lines(const encode_table& table, encode_stream& stream, code_lines& lines,
                   const unsigned char* in, std::size_t size, char* out, kernel k) {
  k = runnable_kernel(k);
#if FILE_SCANNER_STREAM_X86
  // The tokens as encode_bytes makes them, each line copied soon after it
  // is made (avx2), or each line break put in its place (avx512).
  const bool wraps =
      (lines.wrap >= 32 && lines.wrap <= 1024) || (k == kernel::avx512 && lines.wrap >= 64);
  if (k >= kernel::avx2 && size >= 64 && wraps) {
    const token_rules& rules = token_tables.at(static_cast<std::size_t>(table.layer - 1));
    if (rules.usable) {
      code_out to{out, lines.wrap, lines.wrap - lines.column};
      encode_chunk_avx2(table, rules, stream, in, size, to, k);
      lines.column = lines.wrap - to.room;
      return to.at;
    }
  }
#endif
  // In parts whose code is still in the processor's cache when it is copied.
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

char* finish_lines(const encode_table& table, encode_stream& stream, code_lines& lines, char* out) {
  const std::string_view end = finish_code(table, stream);
  out = wrap_code(lines, end.data(), end.size(), out);
  if (lines.column != 0) {
    *out++ = '\n';
    lines.column = 0;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Decoding.

const decode_table& decode_table_for(bool ignore_garbage) {
  return ignore_garbage ? lax_table : strict_table;
}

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

// The whole bytes that the carry holds.
char* flush_bytes(decode_carry& carry, char* out) {
  for (; carry.count >= 8; carry.count -= 8) {
    *out++ = static_cast<char>(carry.bits >> (carry.count - 8));
  }
  return out;
}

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

#if FILE_SCANNER_STREAM_X86

// Sixteen characters of code classified with byte shuffles, which look up
// the low four bits of each byte. The code characters' low four bits
// collide, so each byte first gets an offset chosen by its high four bits
// (`delta`) that gives every code character a slot of its own; a byte is code
// when the character in its slot (`expected`) is the byte itself. A slot holds
// the character's bits left-aligned in four (`value`), and which of the four
// are its own (`mask`).
struct classifier {
  bool usable = false;
  std::array<unsigned char, 16> delta{}, expected{}, value{}, mask{};
};

constexpr classifier make_classifier() {
  classifier k;
  k.expected.fill(0x80);  // a byte with its top bit set looks up zero
  for (unsigned high = 0; high < 8; ++high) {
    bool placed = false;
    for (unsigned d = 0; d < 16 && !placed; ++d) {
      classifier trial = k;
      trial.delta[high] = static_cast<unsigned char>(d);
      placed = true;
      for (unsigned c = high * 16; c < high * 16 + 16 && placed; ++c) {
        const decode_entry e = decode_singles[c];
        const unsigned n = e.meta & 0x0fu;
        if (e.meta & decode_garbage) continue;
        const unsigned slot = (c + d) & 15;
        if (n > 4 || c + d >= 0x80 || trial.expected[slot] != 0x80) {
          placed = false;
          break;
        }
        trial.expected[slot] = static_cast<unsigned char>(c);
        trial.value[slot] = static_cast<unsigned char>(e.value << (4 - n));
        trial.mask[slot] = static_cast<unsigned char>(((1u << n) - 1) << (4 - n));
      }
      if (placed) k = trial;
    }
    if (!placed) return classifier{};
  }
  for (unsigned c = 128; c < 256; ++c) {
    if (!(decode_singles[c].meta & decode_garbage)) return classifier{};
  }
  k.usable = true;
  return k;
}
constexpr classifier code_classes = make_classifier();

__attribute__((target("avx2,bmi2,popcnt"))) inline char* put_bits(std::uint64_t& acc,
                                                                  unsigned& count,
                                                                  std::uint32_t word,
                                                                  std::uint32_t mask, char* out) {
  const auto n = static_cast<unsigned>(__builtin_popcount(mask));
  acc = (acc << n) | _pext_u32(word, mask);
  count += n;  // below 40
  // The bits left-aligned in a word, first byte first; only the whole bytes
  // are kept.
  const std::uint64_t be = __builtin_bswap64((acc << (63 - count)) << 1);
  std::memcpy(out, &be, 8);
  out += count >> 3;
  count &= 7;
  return out;
}

__attribute__((target("avx2,bmi2,popcnt"))) decoded decode_avx2(const decode_table& table,
                                                                decode_carry& carry,
                                                                const unsigned char* in,
                                                                std::size_t size, char* out) {
  const classifier& k = code_classes;
  const __m256i delta = load_table(k.delta), expected = load_table(k.expected);
  const __m256i value = load_table(k.value), mask = load_table(k.mask);
  const __m256i low4 = _mm256_set1_epi8(0x0f);
  const __m256i first_high = _mm256_set1_epi16(0x0110);  // first byte * 16 + second
  out = flush_bytes(carry, out);
  std::uint64_t acc = carry.bits;
  unsigned count = carry.count;
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), low4);
    const __m256i slot = _mm256_add_epi8(c, _mm256_shuffle_epi8(delta, high));
    const __m256i code = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(expected, slot), c);
    if (!table.ignore_garbage && _mm256_movemask_epi8(code) != -1) break;
    const __m256i v = _mm256_and_si256(_mm256_shuffle_epi8(value, slot), code);
    const __m256i m = _mm256_and_si256(_mm256_shuffle_epi8(mask, slot), code);
    // Two characters' four bits to a byte, first character high; per 128-bit
    // half: the values of 16 characters, then their masks.
    const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(v, first_high),
                                               _mm256_maddubs_epi16(m, first_high));
    for (int half = 0; half < 2; ++half) {
      const auto vw = static_cast<std::uint64_t>(half == 0 ? _mm256_extract_epi64(packed, 0)
                                                           : _mm256_extract_epi64(packed, 2));
      const auto mw = static_cast<std::uint64_t>(half == 0 ? _mm256_extract_epi64(packed, 1)
                                                           : _mm256_extract_epi64(packed, 3));
      const std::uint64_t vb = __builtin_bswap64(vw), mb = __builtin_bswap64(mw);
      out = put_bits(acc, count, static_cast<std::uint32_t>(vb >> 32),
                     static_cast<std::uint32_t>(mb >> 32), out);
      out =
          put_bits(acc, count, static_cast<std::uint32_t>(vb), static_cast<std::uint32_t>(mb), out);
    }
  }
  carry.bits = acc;
  carry.count = count;
  // The rest, and a block with garbage from its first character on.
  const decoded rest = decode_lookup(table, carry, in + i, size - i, out);
  return rest;
}

#endif

}  // namespace

decoded decode_chars(const decode_table& table, decode_carry& carry, const unsigned char* in,
                     std::size_t size, char* out, kernel k) {
  const kernel run = runnable_kernel(k);
  if (run == kernel::plain) return decode_plain(table, carry, in, size, out);
#if FILE_SCANNER_STREAM_X86
  // The AVX2 loop serves the wider kernels too; SSSE3 has none of its own.
  if constexpr (code_classes.usable) {
    if (run >= kernel::avx2) return decode_avx2(table, carry, in, size, out);
  }
#endif
  return decode_lookup(table, carry, in, size, out);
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
