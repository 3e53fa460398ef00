#include "layers/decode.h"

#include <cstring>
#include <memory>

#include "layers/tables.h"

namespace file_scanner {

namespace {

level_table identity_level(std::string_view keep) {
  level_table t{};
  for (char c : keep) t[static_cast<unsigned char>(c)] = {1, {c, 0}};
  return t;
}

level_table make_level2() {
  level_table t = identity_level("234567");
  for (const pair_row& row : layer3_rows.pairs) {
    t[static_cast<unsigned char>(row.code)] = {2, {row.first, row.second}};
  }
  return t;
}

level_table make_level1() {
  level_table t = identity_level("2345");
  for (const pair_row& row : layer2_rows.pairs) {
    t[static_cast<unsigned char>(row.code)] = {2, {row.first, row.second}};
  }
  return t;
}

level_table make_level0() {
  level_table t{};
  for (unsigned pair = 0; pair < 4; ++pair) {
    t[static_cast<unsigned char>(layer1_digits[pair])] = {
        2, {static_cast<char>('0' + (pair >> 1)), static_cast<char>('0' + (pair & 1))}};
  }
  return t;
}

// The fused table: for each byte, its bits after all three levels, padded to
// eight characters so that one fixed-size copy writes it.
struct alignas(16) fused_entry {
  std::array<char, 8> text;
  std::uint8_t length;
};

std::array<fused_entry, 256> make_fused() {
  std::array<fused_entry, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    std::string s(1, static_cast<char>(c)), next;
    for (const level_table* level :
         {&decode_level2_table, &decode_level1_table, &decode_level0_table}) {
      next.clear();
      decode_level(*level, s, next);
      s.swap(next);
    }
    t[c].text.fill('0');
    std::memcpy(t[c].text.data(), s.data(), s.size());
    t[c].length = static_cast<std::uint8_t>(s.size());
  }
  return t;
}

// Input characters per block. Each block's output is made in a buffer that
// stays in the cache and is then appended in one piece, so the output's
// memory is written once, with no room made in advance.
constexpr std::size_t block_chars = std::size_t{1} << 10;

template <std::size_t Width, typename Table>
void substitute(const Table& table, std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  char buffer[Width * block_chars];
  while (p != end) {
    const auto* stop = end - p > static_cast<std::ptrdiff_t>(block_chars) ? p + block_chars : end;
    char* w = buffer;
    for (; p != stop; ++p) {
      const auto& e = table[*p];
      std::memcpy(w, e.text.data(), Width);
      w += e.length;
    }
    out.append(buffer, static_cast<std::size_t>(w - buffer));
  }
}

// The fused table on two code characters at a time, for codes whose
// characters are at most eight: each of them gets a number from 0 to 7.
struct fused_pairs {
  bool usable = false;
  // By two characters as they lie in memory: their numbers, first in the low
  // bits, or 0x80 when one of them stands for no bits.
  std::array<std::uint8_t, 1 << 16> duo;
  struct alignas(16) entry {
    std::array<char, 16> text;
    std::uint8_t length;
  };
  std::array<entry, 64> pairs;
};

std::unique_ptr<fused_pairs> make_fused_pairs(const std::array<fused_entry, 256>& fused) {
  auto t = std::make_unique<fused_pairs>();
  std::array<unsigned, 256> number;
  number.fill(0x80);
  std::array<unsigned char, 8> chars{};
  unsigned count = 0;
  for (unsigned c = 0; c < 256; ++c) {
    if (fused[c].length == 0) continue;
    if (count == 8) return t;
    chars[count] = static_cast<unsigned char>(c);
    number[c] = count++;
  }
  for (unsigned c0 = 0; c0 < 256; ++c0) {
    for (unsigned c1 = 0; c1 < 256; ++c1) {
      const unsigned char two[2] = {static_cast<unsigned char>(c0), static_cast<unsigned char>(c1)};
      std::uint16_t key;
      std::memcpy(&key, two, 2);
      t->duo[key] = static_cast<std::uint8_t>(
          (number[c0] | number[c1]) & 0x80u ? 0x80u : number[c0] | number[c1] << 3);
    }
  }
  for (unsigned i = 0; i < 64; ++i) {
    const fused_entry& first = fused[chars[i & 7u]];
    const fused_entry& second = fused[chars[i >> 3]];
    auto& e = t->pairs[i];
    e.text.fill('0');
    std::memcpy(e.text.data(), first.text.data(), first.length);
    std::memcpy(e.text.data() + first.length, second.text.data(), second.length);
    e.length = static_cast<std::uint8_t>(first.length + second.length);
  }
  t->usable = true;
  return t;
}

}  // namespace

const level_table decode_level2_table = make_level2();
const level_table decode_level1_table = make_level1();
const level_table decode_level0_table = make_level0();

void decode_level(const level_table& table, std::string_view in, std::string& out) {
  substitute<2>(table, in, out);
}

void decode_code_chunk(std::string_view code, std::string& bits) {
  static const std::array<fused_entry, 256> fused = make_fused();
  static const std::unique_ptr<fused_pairs> two = make_fused_pairs(fused);
  if (!two->usable) {
    substitute<8>(fused, code, bits);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(code.data());
  const auto* end = p + code.size();
  const std::uint8_t* const duo = two->duo.data();
  const fused_pairs::entry* const pairs = two->pairs.data();
  char buffer[8 * block_chars + 16];
  while (p != end) {
    const auto* stop = end - p > static_cast<std::ptrdiff_t>(block_chars) ? p + block_chars : end;
    char* w = buffer;
    while (stop - p >= 2) {
      std::uint16_t key;
      std::memcpy(&key, p, 2);
      const unsigned d = duo[key];
      if (d & 0x80u) {
        // One of the two stands for no bits: one character at a time.
        std::memcpy(w, fused[*p].text.data(), 8);
        w += fused[*p].length;
        ++p;
        continue;
      }
      std::memcpy(w, pairs[d].text.data(), 16);
      w += pairs[d].length;
      p += 2;
    }
    if (p != stop) {
      std::memcpy(w, fused[*p].text.data(), 8);
      w += fused[*p].length;
      ++p;
    }
    bits.append(buffer, static_cast<std::size_t>(w - buffer));
  }
}

std::string decode_code(std::string_view code) {
  std::string bits;
  decode_code_chunk(code, bits);
  return bits;
}

}  // namespace file_scanner
