#include "layers/decode.h"

#include <cstring>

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

// Input characters per block: each block's output is written right after the
// room for it is made, while that room is still in the cache. The room is
// the most a block can give, and what is left unused is trimmed at once.
constexpr std::size_t block_chars = std::size_t{1} << 13;

template <std::size_t Width, typename Table>
void substitute(const Table& table, std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p != end) {
    const auto* stop = end - p > static_cast<std::ptrdiff_t>(block_chars) ? p + block_chars : end;
    const std::size_t old = out.size();
    out.resize(old + Width * static_cast<std::size_t>(stop - p));
    char* w = out.data() + old;
    for (; p != stop; ++p) {
      const auto& e = table[*p];
      std::memcpy(w, e.text.data(), Width);
      w += e.length;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
  }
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
  substitute<8>(fused, code, bits);
}

std::string decode_code(std::string_view code) {
  std::string bits;
  decode_code_chunk(code, bits);
  return bits;
}

}  // namespace file_scanner
