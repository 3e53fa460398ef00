// The plain path: the step rules of the layers, one step at a time. Every
// other path must give exactly what these give; they also finish what the
// faster paths leave (the last few characters of a block, the characters
// around one that a lookup or vector group cannot take).
//
// Invariants: a layer-1 step takes two characters and emits one digit or,
// when they are not both bits, nothing. A merge step takes two characters
// for a pair row or for a first character that is no single row (emitting
// the code or nothing), and one for a single row (emitting it).
#include "layers/encode_paths.h"

namespace file_scanner::encode_paths {

const byte* layer1_plain(const byte* p, const byte* stop, const byte* end, char*& out) {
  char* w = out;
  for (; p < stop && end - p >= 2; p += 2) {
    const unsigned c0 = p[0], c1 = p[1];
    if ((c0 | 1u) == '1' && (c1 | 1u) == '1') {
      *w++ = layer1_digits[((c0 & 1u) << 1) | (c1 & 1u)];
    }
  }
  out = w;
  return p;
}

const byte* merge_plain(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                        char*& out) {
  char* w = out;
  while (p < stop && end - p >= 2) {
    const byte c0 = p[0];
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
  out = w;
  return p;
}

}  // namespace file_scanner::encode_paths
