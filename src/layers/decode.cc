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
struct fused_entry {
  std::array<char, 8> bits;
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
    t[c].bits.fill('0');
    std::memcpy(t[c].bits.data(), s.data(), s.size());
    t[c].length = static_cast<std::uint8_t>(s.size());
  }
  return t;
}

// The output is sized exactly, plus slack for the fixed-size copy of the last
// entry, so that a long text never holds more memory than its result needs.
template <typename Table>
char* open_output(const Table& table, std::string_view in, std::string& out, std::size_t slack) {
  std::size_t n = 0;
  for (unsigned char c : in) n += table[c].length;
  const std::size_t old = out.size();
  out.resize(old + n + slack);
  return out.data() + old;
}

}  // namespace

const level_table decode_level2_table = make_level2();
const level_table decode_level1_table = make_level1();
const level_table decode_level0_table = make_level0();

void decode_level(const level_table& table, std::string_view in, std::string& out) {
  char* w = open_output(table, in, out, 2);
  for (unsigned char c : in) {
    const level_entry& e = table[c];
    std::memcpy(w, e.text.data(), 2);
    w += e.length;
  }
  out.resize(w - out.data());
}

void decode_code_chunk(std::string_view code, std::string& bits) {
  static const std::array<fused_entry, 256> fused = make_fused();
  char* w = open_output(fused, code, bits, 8);
  for (unsigned char c : code) {
    const fused_entry& e = fused[c];
    std::memcpy(w, e.bits.data(), 8);
    w += e.length;
  }
  bits.resize(w - bits.data());
}

std::string decode_code(std::string_view code) {
  std::string bits;
  decode_code_chunk(code, bits);
  return bits;
}

}  // namespace file_scanner
