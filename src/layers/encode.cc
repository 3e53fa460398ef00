// The pass drivers: run each chunk on the path the kernel names, handing what
// a path leaves to the next simpler one, settle the step that straddles two
// chunks through the carry, and write the output block by block. Within a
// chunk a block is only where the output's length is set: the steps run
// across it, so a vector path never stops short for it.
//
// Output growth: each block's steps write straight into the room at the end
// of the text (append_written, base/grow.h), which is never zero-filled
// first, and the text's length is then set to end after what they wrote.
// GCC 12's library has std::string::resize_and_overwrite only for C++23;
// grow.h reaches the same effect in C++20. Against making each block in a
// buffer on the stack and appending it (standard C++ throughout, tried
// first), writing in place took layers 2 and 3 about 8% less time on the
// largest file, as their stores then overlap the computing.
#include "layers/encode.h"

#include <algorithm>
#include <cstddef>

#include "base/grow.h"
#include "layers/encode_paths.h"

namespace file_scanner {

namespace {

constexpr merge_table shipped_layer2 = make_merge_table(layer2_rows);
constexpr merge_table shipped_layer3 = make_merge_table(layer3_rows);
// The lookups and the vector loops read the two layers' tables in their own
// forms, which exist only where the rows allow them.
static_assert(shipped_layer2.quads && shipped_layer2.wide && shipped_layer3.quads &&
                  shipped_layer3.wide,
              "the lookup and vector loops can read both layers' tables");

}  // namespace

// Built by the compiler: the program starts with them in place.
constinit const merge_table layer2_table = shipped_layer2;
constinit const merge_table layer3_table = shipped_layer3;

namespace {

namespace paths = encode_paths;
using paths::byte;

static_assert(paths::path_slack + 1 <= encode_room_slack);

#if FILE_SCANNER_X86 || FILE_SCANNER_NEON
// Characters past a point where a vector path stopped that the simpler paths
// take before the vector path tries again.
constexpr std::ptrdiff_t step_over = 64;
#endif

// The loops of one kernel over the steps that start in [p, stop), p at a
// step boundary (layer 1: the start of a pair; the merges: a free
// character). Each gives where the steps ended: at or just past stop, or
// end - 1 when a lone first character is left at the end.
struct layer_loops {
  const byte* (*layer1)(const byte* p, const byte* stop, const byte* end, char*& w);
  const byte* (*merge)(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                       char*& w);
};

const byte* layer1_lookup_run(const byte* p, const byte* stop, const byte* end, char*& w) {
  return paths::layer1_plain(paths::layer1_lookup(p, stop, end, w), stop, end, w);
}

const byte* merge_lookup_run(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                             char*& w) {
  if (t.quads) p = paths::merge_lookup(t, p, stop, end, w);
  return paths::merge_plain(t, p, stop, end, w);
}

#if FILE_SCANNER_X86 || FILE_SCANNER_NEON
// A vector loop, and past each place it stops the lookups for a while.
template <auto Vector>
const byte* layer1_vector_run(const byte* p, const byte* stop, const byte* end, char*& w) {
  while (true) {
    p = Vector(p, stop, end, w);
    if (p >= stop) return p;
    const byte* over = stop - p > step_over ? p + step_over : stop;
    p = layer1_lookup_run(p, over, end, w);
    if (over == stop) return p;
  }
}

template <auto Vector>
const byte* merge_vector_run(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                             char*& w) {
  if (!t.wide) return merge_lookup_run(t, p, stop, end, w);
  while (true) {
    p = Vector(t, p, stop, end, w);
    if (p >= stop) return p;
    const byte* over = stop - p > step_over ? p + step_over : stop;
    p = merge_lookup_run(t, p, over, end, w);
    if (over == stop || p >= stop) return p;
  }
}
#endif

constexpr kernel_family<layer_loops> layer_kernels = {
    {kernel::plain, {paths::layer1_plain, paths::merge_plain}},
    {kernel::lookup, {layer1_lookup_run, merge_lookup_run}},
#if FILE_SCANNER_X86
    {kernel::ssse3, {layer1_vector_run<paths::layer1_ssse3>, merge_vector_run<paths::merge_ssse3>}},
    {kernel::avx2, {layer1_vector_run<paths::layer1_avx2>, merge_vector_run<paths::merge_avx2>}},
    // Layer 1 has no AVX-512 loop of its own.
    {kernel::avx512,
     {layer1_vector_run<paths::layer1_avx2>, merge_vector_run<paths::merge_avx512>}},
#endif
#if FILE_SCANNER_NEON
    {kernel::neon, {layer1_vector_run<paths::layer1_neon>, merge_vector_run<paths::merge_neon>}},
#endif
};

// Feeds [p, end) through `run` block by block, each block's output written
// in place at the end of out; `digits` is 2 for layer 1 (a digit for each
// two characters) and 1 for the merges. Gives where the steps ended: end, or
// end - 1 when the last character waits for the next chunk. The room asked
// for a block is what its steps can consume, never past end, so that a text
// reserved for the longest output plus encode_room_slack is never moved.
template <typename Run>
const byte* by_blocks(const byte* p, const byte* end, std::string& out, std::size_t digits,
                      Run run) {
  while (true) {
    const byte* stop =
        end - p > static_cast<std::ptrdiff_t>(encode_block_chars) ? p + encode_block_chars : end;
    const auto consumed =
        static_cast<std::size_t>(std::min<std::ptrdiff_t>(stop - p + paths::path_overrun, end - p));
    append_written(out, consumed / digits + paths::path_slack, [&](char* start) {
      char* w = start;
      p = run(p, stop, w);
      return static_cast<std::size_t>(w - start);
    });
    if (stop == end || p >= end) return p;
  }
}

}  // namespace

void layer1_chunk(layer1_carry& carry, std::string_view in, std::string& out, kernel k) {
  const auto run = layer_kernels(k).layer1;
  const auto* p = reinterpret_cast<const byte*>(in.data());
  const auto* const end = p + in.size();
  if (p == end) return;
  if (carry.pending >= 0) {
    const byte pair[2] = {static_cast<byte>(carry.pending), *p++};
    char digit[1];
    char* w = digit;
    paths::layer1_plain(pair, pair + 2, pair + 2, w);
    out.append(digit, static_cast<std::size_t>(w - digit));
    carry.pending = -1;
  }
  p = by_blocks(p, end, out, 2, [&](const byte* from, const byte* stop, char*& to) {
    return run(from, stop, end, to);
  });
  if (p != end) carry.pending = *p;
}

void layer1_finish(layer1_carry& carry, std::string& /*out*/) {
  // A lone last character meets the zero character: no bit pair, no digit.
  carry.pending = -1;
}

std::string encode_layer1_text(std::string_view bits, kernel k) {
  std::string out;
  out.reserve(bits.size() / 2 + encode_room_slack);
  layer1_carry carry;
  layer1_chunk(carry, bits, out, k);
  layer1_finish(carry, out);
  return out;
}

void merge_chunk(const merge_table& t, merge_carry& carry, std::string_view in, std::string& out,
                 kernel k) {
  const auto run = layer_kernels(k).merge;
  const auto* p = reinterpret_cast<const byte*>(in.data());
  const auto* const end = p + in.size();
  if (p == end) return;
  // The step that straddles two chunks finds its first character in the
  // carry: one step over it and its look-ahead, which it takes too unless
  // it was a single row.
  if (carry.pending >= 0) {
    const byte step[2] = {static_cast<byte>(carry.pending), *p};
    carry.pending = -1;
    char emitted[1];
    char* w = emitted;
    if (paths::merge_plain(t, step, step + 1, step + 2, w) == step + 2) ++p;
    out.append(emitted, static_cast<std::size_t>(w - emitted));
  }
  p = by_blocks(p, end, out, 1, [&](const byte* from, const byte* stop, char*& to) {
    return run(t, from, stop, end, to);
  });
  if (p != end) carry.pending = *p;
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
  out.reserve(in.size() + encode_room_slack);
  merge_carry carry;
  merge_chunk(table, carry, in, out, k);
  merge_finish(table, carry, out);
  return out;
}

}  // namespace file_scanner
