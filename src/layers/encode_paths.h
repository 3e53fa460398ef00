// The encoder's inner loops, one set per path, behind the pass drivers in
// encode.cc. Shared contract of every function here:
//
// - `p` is at a step boundary: the start of a bit pair in layer 1, a free
//   character (not the second half of a pair already taken) in the merges.
// - Steps start before `stop`; a step is made only when all it reads (its
//   characters, the look-ahead, a whole group for the vector paths) lies
//   before `end`. The function returns where its last step ended, again a
//   step boundary, at most `path_overrun` characters past `stop`.
// - Output goes to `w`, which is moved past what was written: never more
//   characters than the steps consumed, and stores reach at most
//   `path_slack` bytes beyond the last one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/target.h"
#include "layers/encode_tables.h"

namespace file_scanner::encode_paths {

inline constexpr std::size_t path_slack = 32;
inline constexpr std::size_t path_overrun = 64;

using byte = unsigned char;

// Plain steps: one step at a time, straight from the rule (encode_plain.cc).
const byte* layer1_plain(const byte* p, const byte* stop, const byte* end, char*& w);
const byte* merge_plain(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                        char*& w);

// Lookups: eight bits to four digits, four merge characters at a time
// (encode_lookup.cc). Layer 1 steps over a non-bit pair by pair; the merge
// steps past a character that is no single row and goes on. Both stop when
// fewer than a lookup's worth are left.
const byte* layer1_lookup(const byte* p, const byte* stop, const byte* end, char*& w);
const byte* merge_lookup(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                         char*& w);

#if FILE_SCANNER_X86 || FILE_SCANNER_NEON
// The pairs the greedy cut takes among `starts` (bit i: a pair row matches at
// character i), for the vector merges: in each run of set bits, the first,
// third, fifth ... bit. The heads of the runs that begin at even places,
// added to the starts, carry through exactly those runs.
inline std::uint64_t taken_pairs(std::uint64_t starts) {
  constexpr std::uint64_t even = 0x5555555555555555ull;
  const std::uint64_t run_heads = starts & ~(starts << 1);
  const std::uint64_t even_runs = ((starts + (run_heads & even)) ^ starts) & starts;
  return (even_runs & even) | (starts & ~even_runs & ~even);
}
#endif

#if FILE_SCANNER_X86

// Vector instructions (encode_vector.cc). Each stops at the first group of
// characters that holds one it cannot take (a non-bit, or no single row of
// the table, which must have `wide` set) or when fewer than a group and its
// look-ahead are left; the caller steps past it and comes back.
const byte* layer1_ssse3(const byte* p, const byte* stop, const byte* end, char*& w);
const byte* layer1_avx2(const byte* p, const byte* stop, const byte* end, char*& w);
const byte* merge_ssse3(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                        char*& w);
const byte* merge_avx2(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                       char*& w);
// 64-byte registers and byte compression (encode_avx512.cc), on the same
// terms as merge_avx2.
const byte* merge_avx512(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                         char*& w);
#endif

#if FILE_SCANNER_NEON
// Advanced SIMD on 64-bit ARM (encode_neon.cc), 16 bytes a register, on the
// same terms as the SSSE3 paths.
const byte* layer1_neon(const byte* p, const byte* stop, const byte* end, char*& w);
const byte* merge_neon(const merge_table& t, const byte* p, const byte* stop, const byte* end,
                       char*& w);
#endif

}  // namespace file_scanner::encode_paths
