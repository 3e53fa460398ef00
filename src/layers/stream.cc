#include "layers/stream.h"

#include <bit>
#include <cstring>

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

// The passes up to `layer` over one byte, from the carries `s`.
constexpr small_text run_byte(int layer, carries& s, unsigned byte) {
  small_text out;
  for (int shift = 6; shift >= 0; shift -= 2) {
    const char digit = layer1_digits[(byte >> shift) & 3];  // bits first to last
    if (layer == 1) {
      out.push(digit);
      continue;
    }
    small_text layer2;
    merge_push(layer2_rows, s.layer2, digit, layer2);
    to_layer3(layer, s, layer2, out);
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

// Every state reachable from the start, numbered in the order they are met,
// with each byte's step from each of them.
constexpr encode_table make_encode_table(int layer) {
  encode_table t{};
  std::array<carries, max_states> states{};
  unsigned count = 1;
  for (unsigned s = 0; s < count; ++s) {
    const small_text end = finish_passes(layer, states[s]);
    for (std::size_t i = 0; i < end.n; ++i) t.finish_text[s][i] = end.c[i];
    t.finish_length[s] = static_cast<std::uint8_t>(end.n);
    for (unsigned b = 0; b < 256; ++b) {
      carries after = states[s];
      const small_text text = run_byte(layer, after, b);
      unsigned next = 0;
      while (next < count && !(states[next] == after)) ++next;
      if (next == count) states[count++] = after;  // past max_states: not a constant
      encode_step& step = t.steps[s * 256 + b];
      for (std::size_t i = 0; i < text.n; ++i) step.text[i] = text.c[i];
      step.length = static_cast<std::uint8_t>(text.n);
      step.next = static_cast<std::uint8_t>(next);
      t.next[s * 256 + b] = static_cast<std::uint16_t>(next * 256);
    }
  }
  t.states = count;
  return t;
}

constexpr std::array<encode_table, 3> encode_tables = {make_encode_table(1), make_encode_table(2),
                                                       make_encode_table(3)};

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

// A table of 16 bytes in both halves of a register, for byte shuffles.
__attribute__((target("avx2"))) inline __m256i load_table(const std::array<unsigned char, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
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
  switch (k) {
    case kernel::plain:
      return decode_plain(table, carry, in, size, out);
    case kernel::avx2:
#if FILE_SCANNER_STREAM_X86
      if constexpr (code_classes.usable) return decode_avx2(table, carry, in, size, out);
#endif
      [[fallthrough]];
    case kernel::lookup:
    case kernel::ssse3:
      break;
  }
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
