// Preloaded into a program under test (LD_PRELOAD) to make its memory run out
// as it does on a system where nothing is left: one request is refused, and
// after it only the memory that the program gives back can be had again. A
// limit on the address space cannot show that, since the request that fails
// is a large one and a small one after it still fits.
//
//   FAULT_MEMORY_LIMIT   a request for more than this many bytes (malloc and
//                        its kin, or an anonymous mapping) is refused; from
//                        then on a request is granted only out of what has
//                        been freed or unmapped since, and refused otherwise
//   FAULT_MEMORY_REPORT  at the first request after the refusal, the number
//                        of bytes given back by then is written to this file
//
// Without FAULT_MEMORY_LIMIT every call goes through as it is. The program
// is taken to have one thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using malloc_call = void* (*)(std::size_t);
using calloc_call = void* (*)(std::size_t, std::size_t);
using realloc_call = void* (*)(void*, std::size_t);
using free_call = void (*)(void*);
using aligned_alloc_call = void* (*)(std::size_t, std::size_t);
using posix_memalign_call = int (*)(void**, std::size_t, std::size_t);
using mmap_call = void* (*)(void*, std::size_t, int, int, int, off_t);
using munmap_call = int (*)(void*, std::size_t);

malloc_call real_malloc = nullptr;
calloc_call real_calloc = nullptr;
realloc_call real_realloc = nullptr;
free_call real_free = nullptr;
aligned_alloc_call real_aligned_alloc = nullptr;
posix_memalign_call real_posix_memalign = nullptr;
mmap_call real_mmap = nullptr;
munmap_call real_munmap = nullptr;

// What the loader's look-ups allocate while the real functions are found.
alignas(16) char early[16384];
std::size_t early_used = 0;
bool resolving = false;

void* early_block(std::size_t n) {
  n = (n + 15) & ~std::size_t{15};
  if (n > sizeof early - early_used) return nullptr;
  void* const p = early + early_used;
  early_used += n;
  return p;
}

bool is_early(const void* p) {
  const char* const c = static_cast<const char*>(p);
  return c >= early && c < early + sizeof early;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void resolve() {
  if (real_munmap != nullptr) return;
  resolving = true;
  real_malloc = next<malloc_call>("malloc");
  real_calloc = next<calloc_call>("calloc");
  real_realloc = next<realloc_call>("realloc");
  real_free = next<free_call>("free");
  real_aligned_alloc = next<aligned_alloc_call>("aligned_alloc");
  real_posix_memalign = next<posix_memalign_call>("posix_memalign");
  real_mmap = next<mmap_call>("mmap");
  real_munmap = next<munmap_call>("munmap");
  resolving = false;
}

// 0: no limit. Read once.
std::size_t limit() {
  static long long value = -1;
  if (value < 0) {
    const char* given = std::getenv("FAULT_MEMORY_LIMIT");
    value = given != nullptr ? std::atoll(given) : 0;
    if (value < 0) value = 0;
  }
  return static_cast<std::size_t>(value);
}

bool refused = false;
bool reported = false;
std::size_t given_back = 0;

void report() {
  reported = true;
  const char* path = std::getenv("FAULT_MEMORY_REPORT");
  if (path == nullptr) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%zu\n", given_back);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A report that cannot be written is missing, which the test that reads it
  // says.
  if (n > 0 && ::write(fd, line, static_cast<std::size_t>(n)) < 0) {
    ::close(fd);
    return;
  }
  ::close(fd);
}

bool may_have(std::size_t n) {
  if (limit() == 0) return true;
  if (!refused) {
    if (n <= limit()) return true;
    refused = true;
    return false;
  }
  if (!reported) report();
  if (n > given_back) return false;
  given_back -= n;
  return true;
}

void gave_back(std::size_t n) {
  if (refused) given_back += n;
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) {
  if (resolving) return early_block(n);
  resolve();
  if (!may_have(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_malloc(n);
}

void* calloc(std::size_t count, std::size_t size) {
  if (resolving) return size != 0 && count > SIZE_MAX / size ? nullptr : early_block(count * size);
  resolve();
  if (!may_have(size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_calloc(count, size);
}

void free(void* p) {
  if (p == nullptr || is_early(p)) return;
  resolve();
  gave_back(::malloc_usable_size(p));
  real_free(p);
}

void* realloc(void* p, std::size_t n) {
  if (p == nullptr) return malloc(n);
  if (is_early(p)) {
    void* const moved = malloc(n);
    if (moved != nullptr) {
      const std::size_t room =
          static_cast<std::size_t>(early + sizeof early - static_cast<char*>(p));
      std::memcpy(moved, p, n < room ? n : room);
    }
    return moved;
  }
  resolve();
  if (n > ::malloc_usable_size(p) && !may_have(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_realloc(p, n);
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
  resolve();
  if (!may_have(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_aligned_alloc(alignment, n);
}

int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
  resolve();
  if (!may_have(n)) return ENOMEM;
  return real_posix_memalign(p, alignment, n);
}

void* mmap(void* at, std::size_t length, int protection, int flags, int fd, off_t offset) {
  resolve();
  if ((flags & MAP_ANONYMOUS) != 0 && !may_have(length)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real_mmap(at, length, protection, flags, fd, offset);
}

void* mmap64(void* at, std::size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(at, length, protection, flags, fd, offset);
}

int munmap(void* at, std::size_t length) {
  resolve();
  const int result = real_munmap(at, length);
  if (result == 0) gave_back(length);
  return result;
}

}  // extern "C"
