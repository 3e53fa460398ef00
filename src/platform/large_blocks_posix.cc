// The memory of the long texts, on POSIX systems: every allocation of a
// megabyte or more gets a mapping of its own that starts on a large-page
// boundary, spans whole large pages and is offered for large pages. A text
// on the heap begins and ends inside a large page that it shares with other
// data, and the system fills those parts 4 KiB at a time: for a text of a few
// megabytes that is most of its page faults. Smaller allocations stay with
// malloc.
//
// The texts are released at every hand-over and made anew by the next pass,
// a little shorter. A released mapping is kept and given to the next request
// that fits in it, so that the pass writes into memory that is already
// there instead of memory the system must clear first; a request that fits
// in none of them releases them all before it maps, so the peak stays what
// the data model holds at once.
//
// A failed mapping is an exhausted memory: the new-handler runs, as for any
// allocation, and then std::bad_alloc, which the programs report.
//
// Under the address sanitizer the blocks are marked for it: the part of a
// block past what a request asked for, and every kept block until it is
// handed out again, are poisoned, so that a read of stale bytes in a reused
// block is reported as the heap's own would be. Not where the system has no
// anonymous mappings.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/large_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#define FILE_SCANNER_POISON_BLOCKS
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FILE_SCANNER_POISON_BLOCKS
#endif
#endif
#ifdef FILE_SCANNER_POISON_BLOCKS
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif
#if !defined(MAP_ANONYMOUS)
#define FILE_SCANNER_NO_LARGE_BLOCKS
#endif

namespace file_scanner::platform {

#ifdef FILE_SCANNER_NO_LARGE_BLOCKS

bool large_blocks_mapped() noexcept {
  return false;
}

void release_kept_blocks() noexcept {}

#else

bool large_blocks_mapped() noexcept {
  return true;
}

namespace {

constexpr std::uintptr_t page_mask = large_block_page - 1;

struct block {
  void* base;
  std::size_t size;  // whole large pages
};

// Fixed tables, initialised before anything runs: the allocator works for
// the static objects that allocate before main, and itself allocates
// nothing. Past most_live blocks at once, requests go to malloc.
constexpr int most_live = 64;
constexpr int most_kept = 4;
block live[most_live];
int live_count = 0;
block kept[most_kept];
int kept_count = 0;

// The program has one thread, but the tests start others; the tables are
// short, and only large blocks and large-page-aligned pointers take the lock.
std::atomic_flag busy;  // clear from the start, constant-initialised

struct lock {
  lock() noexcept {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~lock() { busy.clear(std::memory_order_release); }
  lock(const lock&) = delete;
  lock& operator=(const lock&) = delete;
};

// What the address sanitizer is told of a block: nothing may be touched in
// it, the first `n` bytes may, or (before it is unmapped, since the memory
// mapped there next starts clean) all of it may. Its leak checker looks for
// pointers in the blocks in use too, as in the heap.
void poison(const block& b) noexcept {
#ifdef FILE_SCANNER_POISON_BLOCKS
  __lsan_unregister_root_region(b.base, b.size);
  ASAN_POISON_MEMORY_REGION(b.base, b.size);
#else
  (void)b;
#endif
}

void hand_out(const block& b, std::size_t n) noexcept {
#ifdef FILE_SCANNER_POISON_BLOCKS
  ASAN_POISON_MEMORY_REGION(b.base, b.size);
  ASAN_UNPOISON_MEMORY_REGION(b.base, n);
  __lsan_register_root_region(b.base, b.size);
#else
  (void)b;
  (void)n;
#endif
}

void unmap(const block& b) noexcept {
#ifdef FILE_SCANNER_POISON_BLOCKS
  ASAN_UNPOISON_MEMORY_REGION(b.base, b.size);
#endif
  ::munmap(b.base, b.size);
}

void drop_kept() noexcept {
  for (int i = 0; i < kept_count; ++i) unmap(kept[i]);
  kept_count = 0;
}

// A fresh mapping of `size` bytes on a large-page boundary, or nullptr.
void* map_aligned(std::size_t size) noexcept {
  const std::size_t span = size + large_block_page;
  if (span < size) return nullptr;
  void* const raw =
      ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + page_mask) & ~page_mask;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + size;
  if (start + span > tail) ::munmap(reinterpret_cast<void*>(tail), start + span - tail);
#ifdef MADV_HUGEPAGE
  // Advice only: where the system declines it, the memory works the same.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

enum class taken { block, use_malloc, exhausted };

struct take_result {
  taken how;
  void* p;
};

take_result take(std::size_t n) noexcept {
  if (n > SIZE_MAX - page_mask) return {taken::exhausted, nullptr};
  const std::size_t size = (n + page_mask) & ~page_mask;
  const lock held;
  if (live_count == most_live) return {taken::use_malloc, nullptr};
  int best = -1;
  for (int i = 0; i < kept_count; ++i) {
    if (kept[i].size >= size && (best < 0 || kept[i].size < kept[best].size)) best = i;
  }
  block b{};
  if (best >= 0) {
    b = kept[best];
    kept[best] = kept[--kept_count];
  } else {
    drop_kept();
    b = {map_aligned(size), size};
    if (b.base == nullptr) return {taken::exhausted, nullptr};
  }
  live[live_count++] = b;
  hand_out(b, n);
  return {taken::block, b.base};
}

// Takes back a block that take() gave; false for any other pointer.
bool give_back(void* p) noexcept {
  if ((reinterpret_cast<std::uintptr_t>(p) & page_mask) != 0) return false;
  const lock held;
  for (int i = 0; i < live_count; ++i) {
    if (live[i].base != p) continue;
    const block b = live[i];
    live[i] = live[--live_count];
    if (kept_count == most_kept) {
      // The oldest goes; the others are the likelier fits for what follows.
      unmap(kept[0]);
      for (int k = 1; k < kept_count; ++k) kept[k - 1] = kept[k];
      --kept_count;
    }
    poison(b);
    kept[kept_count++] = b;
    return true;
  }
  return false;
}

// operator new's loop: ask, and while there is a new-handler, let it free
// memory and ask again.
void* allocate(std::size_t n) {
  if (n == 0) n = 1;
  for (;;) {
    if (n >= large_block_threshold) {
      const take_result r = take(n);
      if (r.how == taken::block) return r.p;
      if (r.how == taken::use_malloc) {
        if (void* p = std::malloc(n)) return p;
      }
    } else if (void* p = std::malloc(n)) {
      return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void deallocate(void* p) noexcept {
  if (p == nullptr || give_back(p)) return;
  std::free(p);
}

}  // namespace

void release_kept_blocks() noexcept {
  const lock held;
  drop_kept();
}

#endif

}  // namespace file_scanner::platform

#ifndef FILE_SCANNER_NO_LARGE_BLOCKS

// The replaceable global allocation functions; the aligned ones stay the
// library's, which keeps them apart from these.
void* operator new(std::size_t n) {
  return file_scanner::platform::allocate(n);
}
void* operator new[](std::size_t n) {
  return file_scanner::platform::allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return file_scanner::platform::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return file_scanner::platform::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  file_scanner::platform::deallocate(p);
}
void operator delete[](void* p) noexcept {
  file_scanner::platform::deallocate(p);
}
void operator delete(void* p, std::size_t) noexcept {
  file_scanner::platform::deallocate(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  file_scanner::platform::deallocate(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  file_scanner::platform::deallocate(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  file_scanner::platform::deallocate(p);
}

#endif
