// The pass drivers: cut the input into blocks, settle the step that
// straddles each cut through the carry, and run each block on the path the
// kernel names, handing what a path leaves to the next simpler one.
//
// Output growth: each block's output is made in a buffer on the stack that
// stays in the cache and is then appended to the text, so the text's memory
// is written once, by that copy, and never zero-filled first.
// std::string::resize_and_overwrite would let the paths write into the text
// itself, but GCC 12's library offers it only to C++23 and later; the one
// in-cache copy per block costs about what the zero-fill of the same block
// did, without the second write of the text.
#include "layers/encode.h"

#include <algorithm>
#include <cstring>

#include "layers/encode_paths.h"

namespace file_scanner {

// Built by the compiler: the program starts with them in place.
constinit const merge_table layer2_table = make_merge_table(layer2_rows);
constinit const merge_table layer3_table = make_merge_table(layer3_rows);

namespace {

namespace paths = encode_paths;
using paths::byte;

// Characters past a point where a vector path stopped that the simpler paths
// take before the vector path tries again.
constexpr std::ptrdiff_t step_over = 64;

// Room for one block's output: at most one character per input character,
// the carried one, and what a path may store past its last character.
constexpr std::size_t room_chars = encode_block_chars + 1 + paths::path_slack;

kernel usable(kernel k) {
  return std::min(k, available_kernels().back());
}

// Layer 1 over [p, end), p at the start of a pair; gives where it stopped:
// end, or end - 1 when a lone first character is left.
const byte* layer1_run(kernel k, const byte* p, const byte* end, char*& w) {
#ifdef FILE_SCANNER_X86_PATHS
  if (k >= kernel::ssse3) {
    while (true) {
      p = k == kernel::avx2 ? paths::layer1_avx2(p, end, w) : paths::layer1_ssse3(p, end, w);
      const byte* stop = end - p > step_over ? p + step_over : end;
      p = paths::layer1_plain(paths::layer1_lookup(p, stop, w), stop, w);
      if (stop == end) return p;
    }
  }
#endif
  if (k >= kernel::lookup) p = paths::layer1_lookup(p, end, w);
  return paths::layer1_plain(p, end, w);
}

// A merge over [p, end), p at a free character; gives where it stopped: end,
// or end - 1 when the last character waits for its look-ahead.
const byte* merge_run(const merge_table& t, kernel k, const byte* p, const byte* end, char*& w) {
  const bool lookups = k >= kernel::lookup && t.quads;
#ifdef FILE_SCANNER_X86_PATHS
  if (k >= kernel::ssse3 && t.wide) {
    while (true) {
      p = k == kernel::avx2 ? paths::merge_avx2(t, p, end, w) : paths::merge_ssse3(t, p, end, w);
      const byte* stop = end - p > step_over ? p + step_over : end;
      if (lookups) p = paths::merge_lookup(t, p, stop, end, w);
      p = paths::merge_plain(t, p, stop, end, w);
      if (stop == end) return p;
    }
  }
#endif
  if (lookups) p = paths::merge_lookup(t, p, end, end, w);
  return paths::merge_plain(t, p, end, end, w);
}

}  // namespace

void layer1_chunk(layer1_carry& carry, std::string_view in, std::string& out, kernel k) {
  k = usable(k);
  const auto* p = reinterpret_cast<const byte*>(in.data());
  const auto* const end = p + in.size();
  alignas(64) char room[room_chars];
  while (p != end) {
    const byte* stop =
        end - p > static_cast<std::ptrdiff_t>(encode_block_chars) ? p + encode_block_chars : end;
    char* w = room;
    if (carry.pending >= 0) {
      const byte pair[2] = {static_cast<byte>(carry.pending), *p++};
      paths::layer1_plain(pair, pair + 2, w);
      carry.pending = -1;
    }
    p = layer1_run(k, p, stop, w);
    if (p != stop) carry.pending = *p;
    out.append(room, static_cast<std::size_t>(w - room));
    p = stop;
  }
}

void layer1_finish(layer1_carry& carry, std::string& /*out*/) {
  // A lone last character meets the zero character: no bit pair, no digit.
  carry.pending = -1;
}

std::string encode_layer1_text(std::string_view bits, kernel k) {
  std::string out;
  out.reserve(bits.size() / 2 + 1);
  layer1_carry carry;
  layer1_chunk(carry, bits, out, k);
  layer1_finish(carry, out);
  return out;
}

void merge_chunk(const merge_table& t, merge_carry& carry, std::string_view in, std::string& out,
                 kernel k) {
  k = usable(k);
  const auto* p = reinterpret_cast<const byte*>(in.data());
  const auto* const end = p + in.size();
  alignas(64) char room[room_chars];
  // A block ends where the next begins, and a step that straddles the cut
  // finds its first character in the carry.
  while (p != end) {
    const byte* stop =
        end - p > static_cast<std::ptrdiff_t>(encode_block_chars) ? p + encode_block_chars : end;
    char* w = room;
    if (carry.pending >= 0) {
      const byte step[2] = {static_cast<byte>(carry.pending), *p};
      carry.pending = -1;
      // One step over the carried character and its look-ahead; it takes
      // the look-ahead too unless it was a single row.
      if (paths::merge_plain(t, step, step + 1, step + 2, w) == step + 2) ++p;
    }
    p = merge_run(t, k, p, stop, w);
    if (p != stop) carry.pending = *p;
    out.append(room, static_cast<std::size_t>(w - room));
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

std::string merge_text(const merge_table& table, std::string_view in, kernel k) {
  std::string out;
  out.reserve(in.size());
  merge_carry carry;
  merge_chunk(table, carry, in, out, k);
  merge_finish(table, carry, out);
  return out;
}

}  // namespace file_scanner
