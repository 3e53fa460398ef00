#include "layers/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace file_scanner {

namespace {

constexpr std::uint16_t no_pair = 0x100;

// The digit for a bit pair, or 0 when the two characters are not both bits.
inline char layer1_digit(unsigned char c0, unsigned char c1) {
  if ((c0 | 1u) != '1' || (c1 | 1u) != '1') return 0;
  return layer1_digits[((c0 & 1u) << 1) | (c1 & 1u)];
}

// The four digits of the eight bits of each byte value, first pair first.
std::array<std::array<char, 4>, 256> make_layer1_quads() {
  std::array<std::array<char, 4>, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned k = 0; k < 4; ++k) t[b][k] = layer1_digits[(b >> (6 - 2 * k)) & 3u];
  }
  return t;
}

const std::array<std::array<char, 4>, 256> layer1_quads = make_layer1_quads();

// Reads eight characters; when all are bits, gives the byte that they spell,
// first character highest, else -1.
inline int bit_byte(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  std::uint64_t ones;
  std::memcpy(&ones, "11111111", 8);
  // Every byte is "0" or "1" exactly when clearing its low bit gives "0".
  if ((x & ~0x0101010101010101ull) != (ones & ~0x0101010101010101ull)) return -1;
  // Each character's bit sits at the bottom of its byte; the multiplication
  // gathers them into the top byte, first character highest.
  x &= 0x0101010101010101ull;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<int>((x * 0x8040201008040201ull) >> 56);
  } else {
    return static_cast<int>((x * 0x0102040810204080ull) >> 56);
  }
}

// Appends room for n characters and returns where writing starts; the caller
// trims what it did not use.
inline char* grow(std::string& out, std::size_t n) {
  const std::size_t old = out.size();
  out.resize(old + n);
  return out.data() + old;
}

inline void trim(std::string& out, const char* end) {
  out.resize(end - out.data());
}

inline std::uint16_t load16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// One step of the merge at p, with p[1] as its look-ahead.
inline void merge_step(const merge_table& t, const unsigned char*& p, char*& w) {
  const unsigned char c0 = p[0];
  if (t.pair_second[c0] == p[1]) {
    *w++ = t.pair_code[c0];
    p += 2;
  } else if (t.single[c0]) {
    *w++ = static_cast<char>(c0);
    p += 1;
  } else {
    p += 2;
  }
}

// Input characters per block: the output of a block is made right after the
// room for it, while that room is still in the cache.
constexpr std::size_t block_chars = std::size_t{1} << 15;

void layer1_block(layer1_carry& carry, const unsigned char* p, const unsigned char* end,
                  std::string& out) {
  char* w = grow(out, static_cast<std::size_t>(end - p) / 2 + 1);
  if (carry.pending >= 0) {
    if (char d = layer1_digit(static_cast<unsigned char>(carry.pending), *p)) *w++ = d;
    carry.pending = -1;
    ++p;
  }
  for (; end - p >= 8; p += 8) {
    const int byte = bit_byte(p);
    if (byte >= 0) {
      std::memcpy(w, layer1_quads[static_cast<unsigned>(byte)].data(), 4);
      w += 4;
    } else {
      for (int k = 0; k < 8; k += 2) {
        if (char d = layer1_digit(p[k], p[k + 1])) *w++ = d;
      }
    }
  }
  for (; end - p >= 2; p += 2) {
    if (char d = layer1_digit(p[0], p[1])) *w++ = d;
  }
  if (p != end) carry.pending = *p;
  trim(out, w);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define FILE_SCANNER_WIDE_MERGE 1

// For each set of kept bytes among eight, their positions packed to the
// front.
std::array<std::uint64_t, 256> make_compaction() {
  std::array<std::uint64_t, 256> t{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    unsigned char order[8] = {};
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (keep & (1u << i)) order[n++] = static_cast<unsigned char>(i);
    }
    std::memcpy(&t[keep], order, 8);
  }
  return t;
}

const std::array<std::uint64_t, 256> compaction = make_compaction();

const bool wide_cpu = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}();

// Sixteen steps' worth of characters a round: the pair rows that could start
// at each position form a bit mask, the greedy cut from the left keeps every
// other position of each run of such starts, beginning with the run's first,
// and the characters that remain are packed together. Runs while all
// characters are single rows and 17 are left; `taken` as in merge_block.
__attribute__((target("ssse3,popcnt"))) void merge_wide(const merge_table& t,
                                                        const unsigned char*& p,
                                                        const unsigned char* end, char*& w,
                                                        unsigned& taken) {
  const __m128i low = _mm_set1_epi8(static_cast<char>(t.single_low));
  const __m128i top = _mm_set1_epi8(static_cast<char>(t.single_count - 1));
  __m128i first[2], second[2], code[2];
  for (int r = 0; r < 2; ++r) {
    first[r] = _mm_set1_epi8(static_cast<char>(t.wide_first[r]));
    second[r] = _mm_set1_epi8(static_cast<char>(t.wide_second[r]));
    code[r] = _mm_set1_epi8(static_cast<char>(t.wide_code[r]));
  }
  const __m128i spread = _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  while (end - p >= 17) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i v = _mm_sub_epi8(x, low);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)) != 0xFFFF) return;
    const __m128i is0 = _mm_cmpeq_epi8(x, first[0]);
    const __m128i is1 = _mm_cmpeq_epi8(x, first[1]);
    const __m128i pair = _mm_or_si128(_mm_and_si128(is0, _mm_cmpeq_epi8(next, second[0])),
                                      _mm_and_si128(is1, _mm_cmpeq_epi8(next, second[1])));
    const unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(pair)) & ~taken;
    const unsigned run_heads = starts & ~(starts << 1);
    const unsigned even_runs = ((starts + (run_heads & 0x5555u)) ^ starts) & starts;
    const unsigned taken_pairs = (even_runs & 0x5555u) | (starts & ~even_runs & 0xAAAAu);
    const unsigned keep = ~((taken_pairs << 1) | taken) & 0xFFFFu;
    // The taken pairs' first characters become their codes.
    const __m128i bytes_of_mask =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(taken_pairs)), spread);
    const __m128i at_pair = _mm_cmpeq_epi8(_mm_and_si128(bytes_of_mask, bit), bit);
    const __m128i codes = _mm_or_si128(_mm_and_si128(is0, code[0]), _mm_and_si128(is1, code[1]));
    const __m128i y = _mm_or_si128(_mm_andnot_si128(at_pair, x), _mm_and_si128(at_pair, codes));
    const unsigned keep_low = keep & 0xFFu, keep_high = keep >> 8;
    const __m128i packed_low =
        _mm_shuffle_epi8(y, _mm_cvtsi64_si128(static_cast<long long>(compaction[keep_low])));
    const __m128i packed_high = _mm_shuffle_epi8(
        _mm_srli_si128(y, 8), _mm_cvtsi64_si128(static_cast<long long>(compaction[keep_high])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w), packed_low);
    w += __builtin_popcount(keep_low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w), packed_high);
    w += __builtin_popcount(keep_high);
    taken = (taken_pairs >> 15) & 1u;
    p += 16;
  }
}
#endif

void merge_block(const merge_table& t, merge_carry& carry, const unsigned char* p,
                 const unsigned char* end, std::string& out) {
  // Each step emits at most one character and takes at least one.
  char* w = grow(out, static_cast<std::size_t>(end - p) + 1);
  if (carry.pending >= 0) {
    const auto c0 = static_cast<unsigned char>(carry.pending);
    carry.pending = -1;
    if (t.pair_second[c0] == *p) {
      *w++ = t.pair_code[c0];
      ++p;
    } else if (t.single[c0]) {
      *w++ = static_cast<char>(c0);
    } else {
      ++p;
    }
  }
  if (const unsigned b = t.symbol_bits) {
    // Four characters a lookup; `taken` says that the first of them is the
    // second half of a pair that the lookup before took.
    unsigned taken = 0;
    // Held apart from the table, as the stores of the output could alias it.
    const std::uint8_t* const duo = t.duo.data();
    const merge_quad* const quad = t.quad.data();
    const unsigned shift = 2 * b;
    // The lookup for the four characters at q, or null when one of them is
    // no single row; q[4] is the fourth one's look-ahead.
    const auto lookup = [&](const unsigned char* q) -> const merge_quad* {
      const unsigned d01 = duo[load16(q)], d23 = duo[load16(q + 2)];
      if (((d01 | d23) & 0x80u) != 0) return nullptr;
      const unsigned pair_at_end = (duo[load16(q + 3)] >> 6) & 1u;
      return &quad[((d01 & 0x3Fu) | (d23 & 0x3Fu) << shift) << 1 | pair_at_end];
    };
#ifdef FILE_SCANNER_WIDE_MERGE
    if (t.wide && wide_cpu) merge_wide(t, p, end, w, taken);
#endif
    const auto emit = [&](const merge_quad& q) {
      std::memcpy(w, q.text[taken].data(), 4);
      w += q.length[taken];
      taken = (q.takes_next >> taken) & 1u;
    };
    while (end - p >= 5) {
      const merge_quad* q0 = lookup(p);
      if (q0 == nullptr) {
        // A character that is no single row: step by step past it.
        if (taken != 0) {
          taken = 0;
          ++p;
        } else {
          merge_step(t, p, w);
        }
        continue;
      }
      // Two lookups a round where the text allows, so that the work of the
      // second overlaps the first.
      const merge_quad* q1 = end - p >= 9 ? lookup(p + 4) : nullptr;
      emit(*q0);
      p += 4;
      if (q1 != nullptr) {
        emit(*q1);
        p += 4;
      }
    }
    p += taken;
  }
  while (end - p >= 2) merge_step(t, p, w);
  if (p != end) carry.pending = *p;
  trim(out, w);
}

// The steps over the four characters `chars` as merge_step takes them, when
// the last one's look-ahead does or does not complete a pair; `first` is
// where the steps begin, 0 or 1. Gives the characters emitted and where the
// steps end, 4 or 5.
unsigned quad_steps(const merge_table& t, const unsigned char* chars, bool pair_at_end,
                    unsigned first, std::array<char, 4>& text, std::uint8_t& length) {
  unsigned i = first;
  length = 0;
  while (i < 4) {
    const unsigned char c0 = chars[i];
    const bool pair = i == 3 ? pair_at_end : t.pair_second[c0] == chars[i + 1];
    if (pair) {
      text[length++] = t.pair_code[c0];
      i += 2;
    } else if (t.single[c0]) {
      text[length++] = static_cast<char>(c0);
      i += 1;
    } else {
      i += 2;
    }
  }
  return i;
}

void make_quads(merge_table& t, const std::string_view singles) {
  t.symbol_bits = singles.size() <= 4 ? 2 : singles.size() <= 8 ? 3 : 0;
  if (t.symbol_bits == 0) return;
  const unsigned b = t.symbol_bits;
  std::array<unsigned, 256> symbol;
  symbol.fill(0x80);
  for (std::size_t i = 0; i < singles.size(); ++i) {
    symbol[static_cast<unsigned char>(singles[i])] = static_cast<unsigned>(i);
  }
  t.duo.assign(std::size_t{1} << 16, 0);
  for (unsigned c0 = 0; c0 < 256; ++c0) {
    for (unsigned c1 = 0; c1 < 256; ++c1) {
      const unsigned char chars[2] = {static_cast<unsigned char>(c0),
                                      static_cast<unsigned char>(c1)};
      unsigned entry = (symbol[c0] | symbol[c1]) & 0x80u ? 0x80u : symbol[c0] | symbol[c1] << b;
      if (t.pair_second[c0] == c1) entry |= 0x40u;
      t.duo[load16(chars)] = static_cast<std::uint8_t>(entry);
    }
  }
  const unsigned count = 1u << (4 * b);
  t.quad.assign(std::size_t{count} << 1, merge_quad{});
  for (unsigned codes = 0; codes < count; ++codes) {
    unsigned char chars[4];
    bool valid = true;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned s = (codes >> (k * b)) & ((1u << b) - 1);
      valid = valid && s < singles.size();
      if (valid) chars[k] = static_cast<unsigned char>(singles[s]);
    }
    if (!valid) continue;
    for (unsigned pair_at_end = 0; pair_at_end < 2; ++pair_at_end) {
      merge_quad& q = t.quad[codes << 1 | pair_at_end];
      for (unsigned first = 0; first < 2; ++first) {
        const unsigned stop =
            quad_steps(t, chars, pair_at_end != 0, first, q.text[first], q.length[first]);
        if (stop > 4) q.takes_next |= static_cast<std::uint8_t>(1u << first);
      }
    }
  }
}

void make_wide(merge_table& t, const merge_rows& rows) {
  if (t.symbol_bits == 0 || rows.singles.empty()) return;
  unsigned char lowest = 255, highest = 0;
  for (char c : rows.singles) {
    lowest = std::min(lowest, static_cast<unsigned char>(c));
    highest = std::max(highest, static_cast<unsigned char>(c));
  }
  // The singles must be every byte from the lowest to the highest.
  for (unsigned c = lowest; c <= highest; ++c) {
    if (!t.single[c]) return;
  }
  unsigned n = 0;
  for (unsigned c = 0; c < 256; ++c) {
    if (t.pair_second[c] == no_pair) continue;
    if (n == 2) return;
    t.wide_first[n] = static_cast<unsigned char>(c);
    t.wide_second[n] = static_cast<unsigned char>(t.pair_second[c]);
    t.wide_code[n] = static_cast<unsigned char>(t.pair_code[c]);
    ++n;
  }
  // A missing row repeats the first, which changes nothing.
  for (; n < 2; ++n) {
    t.wide_first[n] = t.wide_first[0];
    t.wide_second[n] = t.wide_second[0];
    t.wide_code[n] = t.wide_code[0];
  }
  t.single_low = lowest;
  t.single_count = static_cast<unsigned char>(highest - lowest + 1);
  t.wide = true;
}

}  // namespace

void layer1_chunk(layer1_carry& carry, std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p != end) {
    const auto* stop = end - p > static_cast<std::ptrdiff_t>(block_chars) ? p + block_chars : end;
    layer1_block(carry, p, stop, out);
    p = stop;
  }
}

void layer1_finish(layer1_carry& carry, std::string& /*out*/) {
  // A lone last character meets the zero character: no bit pair, no digit.
  carry.pending = -1;
}

std::string encode_layer1_text(std::string_view bits) {
  std::string out;
  out.reserve(bits.size() / 2 + 1);
  layer1_carry carry;
  layer1_chunk(carry, bits, out);
  layer1_finish(carry, out);
  return out;
}

merge_table make_merge_table(const merge_rows& rows) {
  merge_table t{};
  t.pair_second.fill(no_pair);
  // Rows are tested in order, so an earlier row wins a shared first character.
  for (auto it = rows.pairs.rbegin(); it != rows.pairs.rend(); ++it) {
    const auto first = static_cast<unsigned char>(it->first);
    t.pair_second[first] = static_cast<unsigned char>(it->second);
    t.pair_code[first] = it->code;
  }
  for (char c : rows.singles) t.single[static_cast<unsigned char>(c)] = true;
  make_quads(t, rows.singles);
  make_wide(t, rows);
  return t;
}

const merge_table layer2_table = make_merge_table(layer2_rows);
const merge_table layer3_table = make_merge_table(layer3_rows);

void merge_chunk(const merge_table& t, merge_carry& carry, std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  // A block ends where the next begins, and a step that straddles the cut
  // finds its first character in the carry.
  while (p != end) {
    const auto* stop = end - p > static_cast<std::ptrdiff_t>(block_chars) ? p + block_chars : end;
    merge_block(t, carry, p, stop, out);
    p = stop;
  }
}

void merge_finish(const merge_table& t, merge_carry& carry, std::string& out) {
  // The last character's look-ahead is the zero character: no pair can match.
  if (carry.pending >= 0 && t.single[static_cast<unsigned char>(carry.pending)]) {
    out.push_back(static_cast<char>(carry.pending));
  }
  carry = merge_carry{};
}

std::string merge_text(const merge_table& table, std::string_view in) {
  std::string out;
  out.reserve(in.size());
  merge_carry carry;
  merge_chunk(table, carry, in, out);
  merge_finish(table, carry, out);
  return out;
}

}  // namespace file_scanner
