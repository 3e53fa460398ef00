#include "platform/large_blocks.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace file_scanner::platform {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// A text marked with a pattern of its own on one byte of every 4 KiB and on
// its last byte, so that two texts that share memory, or a text given less
// room than it asked for (and so running into memory that a later text is
// given), show as a changed mark.
char mark(std::size_t seed, std::size_t at) {
  return static_cast<char>('A' + (seed * 7 + at / 4096) % 26);
}

struct marked {
  std::size_t seed;
  std::string text;
};

marked make(std::size_t seed, std::size_t size) {
  marked m{seed, std::string(size, '\0')};
  for (std::size_t at = 0; at < size; at += 4096) m.text[at] = mark(seed, at);
  if (size > 0) m.text[size - 1] = mark(seed, size - 1);
  return m;
}

// The offset of the first mark that is not the text's own, or its size.
std::size_t first_difference(const marked& m) {
  const std::size_t size = m.text.size();
  for (std::size_t at = 0; at < size; at += 4096) {
    if (m.text[at] != mark(m.seed, at)) return at;
  }
  if (size > 0 && m.text[size - 1] != mark(m.seed, size - 1)) return size - 1;
  return size;
}

// Texts made and released in the manner of the passes, of sizes below, at and
// above the threshold and across large pages, in an order that makes released
// memory come back smaller and larger: each keeps its own bytes whatever the
// others do.
TEST(LargeBlocks, TextsKeepTheirBytesAsMemoryIsReleasedAndTakenAgain) {
  std::vector<std::size_t> sizes = {large_block_threshold - 1, large_block_threshold,
                                    large_block_page - 1, large_block_page, large_block_page + 1};
  std::uint32_t state = 12345;
  while (sizes.size() < 80) {
    state = state * 1103515245u + 12345u;
    sizes.push_back(large_block_threshold / 2 + (state >> 8) % (12 * mib));
  }
  std::vector<marked> held;
  std::size_t seed = 0;
  for (const std::size_t size : sizes) {
    held.push_back(make(seed++, size));
    // A pass's hand-over: the oldest text goes as a new one comes.
    if (held.size() > 3) held.erase(held.begin());
    for (const marked& m : held) {
      const std::size_t at = first_difference(m);
      ASSERT_EQ(at, m.text.size())
          << "text " << m.seed << " of " << m.text.size() << " bytes changed at byte " << at;
    }
  }
  // Grown by appends, as a text without a known length is.
  std::string grown;
  for (std::size_t at = 0; at < 6 * mib; ++at) grown.push_back(mark(99, at));
  for (std::size_t at = 0; at < grown.size(); at += 4093) {
    ASSERT_EQ(grown[at], mark(99, at)) << "byte " << at << " of " << grown.size();
  }
}

// More large blocks at once than the allocator keeps track of: the rest come
// from malloc, and every one can be written and released.
TEST(LargeBlocks, ManyAtOnceAllWork) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 80; ++i) {
    blocks.emplace_back(new char[large_block_threshold]);
    blocks.back()[0] = static_cast<char>(i);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i][0], static_cast<char>(i));
    for (std::size_t j = 0; j < i; ++j) ASSERT_NE(blocks[i].get(), blocks[j].get());
  }
}

// In a process of its own, under a limit of address space: a text far past
// the limit, then a small one. The exit status says what happened.
[[noreturn]] void ask_past_the_limit() {
  // Address space for what the process has and a little more.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) ::_exit(2);
  std::fclose(statm);
  const rlim_t most = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 256 * mib;
  const rlimit limit{most, most};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
  try {
    std::string text;
    text.reserve(std::size_t{4} << 30);
    text[0] = 'x';
    ::_exit(1);
  } catch (const std::bad_alloc&) {
    // Memory that was kept is given back: a smaller text still fits.
    std::string smaller(8 * mib, 'y');
    ::_exit(smaller.back() == 'y' ? 0 : 3);
  }
}

// A mapping that the system refuses is an exhausted memory: std::bad_alloc,
// which the programs report as such, and never a null text or a crash.
TEST(LargeBlocks, ARefusedMappingIsBadAlloc) {
  if (!large_blocks_mapped()) GTEST_SKIP() << "this build allocates as the library does";
  if (file_scanner::testing::emulated)
    GTEST_SKIP() << "qemu-user keeps address-space limits from the system";
  EXPECT_EXIT(ask_past_the_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace file_scanner::platform
