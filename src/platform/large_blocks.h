// Where the long texts' memory comes from on POSIX systems
// (large_blocks_posix.cc): an allocation of large_block_threshold bytes or
// more gets a mapping of its own, on a large-page boundary, in whole large
// pages offered for large pages, so that the system fills it a large page at
// a time. A released one is kept for the next allocation that fits in it.
// Windows allocates as the library does.
#pragma once

#include <cstddef>

namespace file_scanner::platform {

inline constexpr std::size_t large_block_page = std::size_t{2} << 20;
inline constexpr std::size_t large_block_threshold = std::size_t{1} << 20;

// Whether this build maps the large allocations so.
[[nodiscard]] bool large_blocks_mapped() noexcept;

// Gives the kept mappings back to the system, so that the next large
// allocations get fresh memory, as in a process that has just started: for
// benchmarks that measure a run's stages as the run meets them.
void release_kept_blocks() noexcept;

}  // namespace file_scanner::platform
