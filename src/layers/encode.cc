#include "layers/encode.h"

namespace file_scanner {

namespace {

constexpr std::uint16_t no_pair = 0x100;

// The digit for a bit pair, or 0 when the two characters are not both bits.
inline char layer1_digit(unsigned char c0, unsigned char c1) {
  if ((c0 | 1u) != '1' || (c1 | 1u) != '1') return 0;
  return layer1_digits[((c0 & 1u) << 1) | (c1 & 1u)];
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

}  // namespace

void layer1_chunk(layer1_carry& carry, std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  if (p == end) return;
  char* w = grow(out, in.size() / 2 + 1);
  if (carry.pending >= 0) {
    if (char d = layer1_digit(static_cast<unsigned char>(carry.pending), *p)) *w++ = d;
    carry.pending = -1;
    ++p;
  }
  for (; end - p >= 2; p += 2) {
    if (char d = layer1_digit(p[0], p[1])) *w++ = d;
  }
  if (p != end) carry.pending = *p;
  trim(out, w);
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
  return t;
}

const merge_table layer2_table = make_merge_table(layer2_rows);
const merge_table layer3_table = make_merge_table(layer3_rows);

void merge_chunk(const merge_table& t, merge_carry& carry, std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  if (p == end) return;
  // Each step emits at most one character and takes at least one.
  char* w = grow(out, in.size() + 1);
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
  while (end - p >= 2) {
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
  if (p != end) carry.pending = *p;
  trim(out, w);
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
