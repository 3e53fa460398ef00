#include "platform/large_blocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/fault_shim.h"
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

// In a process of its own, under a limit of address space that leaves room
// for one new mapping only once the kept ones are given back: four texts
// made and released (so kept), then one that fits in none of them.
[[noreturn]] void ask_for_more_than_is_kept() {
  {
    std::vector<std::unique_ptr<char[]>> texts;
    for (int i = 0; i < 4; ++i) {
      texts.emplace_back(new char[30 * mib]);
      texts.back()[0] = 'a';
    }
  }
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) ::_exit(2);
  std::fclose(statm);
  const rlim_t most = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 40 * mib;
  const rlimit limit{most, most};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
  try {
    std::unique_ptr<char[]> larger(new char[60 * mib]);
    larger[60 * mib - 1] = 'b';
    ::_exit(larger[60 * mib - 1] == 'b' ? 0 : 3);
  } catch (const std::bad_alloc&) {
    ::_exit(1);
  }
}

// What is kept is memory the data model no longer holds: a request that no
// kept block fits gives them back before it maps, and so gets its memory
// wherever what is held plus that request fits.
TEST(LargeBlocks, ARequestThatFitsNoKeptBlockHasTheirMemory) {
  if (!large_blocks_mapped()) GTEST_SKIP() << "this build allocates as the library does";
  if (file_scanner::testing::emulated)
    GTEST_SKIP() << "qemu-user keeps address-space limits from the system";
  EXPECT_EXIT(ask_for_more_than_is_kept(), ::testing::ExitedWithCode(0), "");
}

// A system need not align the mappings it gives: these tests again, in a
// process where every large anonymous mapping starts 4 KiB past a 2 MiB
// boundary, with nothing before it. A block placed at the raw start, or cut
// short from it, is then written outside its mapping.
TEST(LargeBlocks, TheirTestsPassWhereMappingsAreNotAligned) {
  if (std::getenv("FAULT_MMAP_UNALIGNED") != nullptr) GTEST_SKIP() << "already under the shim";
  if (!large_blocks_mapped()) GTEST_SKIP() << "this build allocates as the library does";
  file_scanner::testing::run_options options;
  options.arguments = {"--gtest_filter=LargeBlocks.*"};
  options.environment = file_scanner::testing::with_fault_shim({{"FAULT_MMAP_UNALIGNED", "1"}});
  const file_scanner::testing::run_result r =
      file_scanner::testing::run(file_scanner::testing::test_binary(), options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out << r.err;
}

// Under the address sanitizer: what a request did not ask for in a reused
// block, and a block that is kept, are not the program's to read.
struct stale_read {
  const char* what;
  std::size_t first;   // a text made and released
  std::size_t second;  // then one that reuses its block, or 0 for none
  std::size_t at;      // the byte read: of the second text, or else the first
};

[[noreturn]] void read_stale(const stale_read& c) {
  char* const first = new char[c.first];
  std::memset(first, 'x', c.first);
  delete[] first;
  const char* read = first;
  if (c.second != 0) {
    char* const second = new char[c.second];
    if (second != first) {
      std::fprintf(stderr, "the block was not reused\n");
      ::_exit(3);
    }
    std::memset(second, 'y', c.second);
    read = second;
  }
  const volatile char* const at = read + c.at;
  std::fprintf(stderr, "read %d\n", *at);
  ::_exit(0);
}

TEST(LargeBlocks, TheSanitizerSeesAReadOutsideWhatARequestHas) {
  if (!file_scanner::testing::sanitized()) GTEST_SKIP() << "no address sanitizer in this build";
  if (!large_blocks_mapped()) GTEST_SKIP() << "this build allocates as the library does";
  const stale_read cases[] = {
      {"past a request, in a reused block", 3 * mib, 2 * mib + 1, 2 * mib + 1},
      {"the last byte of the block's large page", 3 * mib, 2 * mib + 1, 4 * mib - 1},
      {"a kept block", 3 * mib, 0, 0},
  };
  for (const stale_read& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(read_stale(c), "AddressSanitizer: use-after-poison");
  }
}

// A block given back to the system leaves nothing marked for the sanitizer:
// what is mapped there next is the program's to use whole.
[[noreturn]] void map_where_a_block_was() {
  char* const text = new char[3 * mib];
  std::memset(text, 'x', 3 * mib);
  // Kept as a number the compiler does not follow: only the place is used.
  volatile std::uintptr_t place = reinterpret_cast<std::uintptr_t>(text);
  delete[] text;
  const std::uintptr_t at = place;
  release_kept_blocks();
#ifdef MAP_FIXED_NOREPLACE
  void* const again = ::mmap(reinterpret_cast<void*>(at), 4 * mib, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (again == MAP_FAILED || reinterpret_cast<std::uintptr_t>(again) != at) {
    std::fprintf(stderr, "the place of the block was taken\n");
    ::_exit(3);
  }
  std::memset(again, 'y', 4 * mib);
#endif
  ::_exit(0);
}

TEST(LargeBlocks, WhatIsMappedWhereABlockWasIsCleanForTheSanitizer) {
  if (!file_scanner::testing::sanitized()) GTEST_SKIP() << "no address sanitizer in this build";
  if (!large_blocks_mapped()) GTEST_SKIP() << "this build allocates as the library does";
#ifndef MAP_FIXED_NOREPLACE
  GTEST_SKIP() << "no mapping at a place of one's choice without replacing what is there";
#endif
  EXPECT_EXIT(map_where_a_block_was(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace file_scanner::platform
