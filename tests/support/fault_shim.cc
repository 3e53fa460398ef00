// Preloaded into a program under test (LD_PRELOAD) to make, on cue, faults
// that a real system gives only by bad luck or on hardware at its limits. It
// is told what to do by its environment; without it, it does nothing.
//
//   FAULT_SWAP_PATH   the file of this path is replaced, when a program opens
//                     it, by what FAULT_SWAP_TO names: "fifo" or "folder", as
//                     another program could do between a look at the name and
//                     the open
//   FAULT_CLOSE_PATH  the close of a descriptor opened by this path fails,
//                     after the descriptor is closed, with the error number
//                     FAULT_CLOSE_ERROR (EIO by default), as a file system
//                     that writes back late reports a failed write
//   FAULT_MMAP_UNALIGNED  an anonymous mapping of 2 MiB or more that the
//                     program leaves the place of to the system starts 4 KiB
//                     past a 2 MiB boundary, with nothing mapped in the 4 KiB
//                     before it, as a system that does not align large
//                     mappings gives them
//
// Paths are compared as the program passes them, byte for byte.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int watched_fd = -1;

bool named(const char* variable, const char* path) {
  const char* value = std::getenv(variable);
  return value != nullptr && path != nullptr && std::strcmp(value, path) == 0;
}

void before_open(const char* path) {
  static bool swapped = false;
  if (swapped || !named("FAULT_SWAP_PATH", path)) return;
  swapped = true;
  const char* to = std::getenv("FAULT_SWAP_TO");
  const int saved = errno;
  ::unlink(path);
  if (to != nullptr && std::strcmp(to, "folder") == 0) {
    ::mkdir(path, 0755);
  } else {
    ::mkfifo(path, 0644);
  }
  errno = saved;
}

int after_open(const char* path, int fd) {
  if (fd >= 0 && named("FAULT_CLOSE_PATH", path)) watched_fd = fd;
  return fd;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t mode_argument(int flags, std::va_list& arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, unsigned))
                                              : 0;
}

using open_call = int (*)(const char*, int, ...);
using openat_call = int (*)(int, const char*, int, ...);

int do_open(const char* name, const char* path, int flags, mode_t mode) {
  before_open(path);
  static open_call real_open = next<open_call>("open");
  static open_call real_open64 = next<open_call>("open64");
  const open_call real = std::strcmp(name, "open") == 0 ? real_open : real_open64;
  return after_open(path, real(path, flags, mode));
}

int do_openat(const char* name, int dir, const char* path, int flags, mode_t mode) {
  before_open(path);
  static openat_call real_openat = next<openat_call>("openat");
  static openat_call real_openat64 = next<openat_call>("openat64");
  const openat_call real = std::strcmp(name, "openat") == 0 ? real_openat : real_openat64;
  return after_open(path, real(dir, path, flags, mode));
}

using mmap_call = void* (*)(void*, std::size_t, int, int, int, off_t);

constexpr std::size_t two_mib = std::size_t{2} << 20;

void* do_mmap(const char* name, void* at, std::size_t length, int protection, int flags, int fd,
              off_t offset) {
  static mmap_call real_mmap = next<mmap_call>("mmap");
  static mmap_call real_mmap64 = next<mmap_call>("mmap64");
  const mmap_call real = std::strcmp(name, "mmap") == 0 ? real_mmap : real_mmap64;
  if (at != nullptr || (flags & MAP_ANONYMOUS) == 0 || (flags & MAP_FIXED) != 0 ||
      length < two_mib || std::getenv("FAULT_MMAP_UNALIGNED") == nullptr) {
    return real(at, length, protection, flags, fd, offset);
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t rounded = (length + page - 1) / page * page;
  const std::size_t span = rounded + 2 * two_mib;
  void* const raw = real(nullptr, span, protection, flags, fd, offset);
  if (raw == MAP_FAILED) return raw;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t given = ((start + two_mib - 1) & ~(two_mib - 1)) + page;
  ::munmap(raw, given - start);
  ::munmap(reinterpret_cast<void*>(given + rounded), start + span - (given + rounded));
  return reinterpret_cast<void*>(given);
}

}  // namespace

extern "C" {

void* mmap(void* at, std::size_t length, int protection, int flags, int fd, off_t offset) {
  return do_mmap("mmap", at, length, protection, flags, fd, offset);
}

void* mmap64(void* at, std::size_t length, int protection, int flags, int fd, off_t offset) {
  return do_mmap("mmap64", at, length, protection, flags, fd, offset);
}

int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return do_open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return do_open("open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return do_openat("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return do_openat("openat64", dir, path, flags, mode);
}

int close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  const int result = real(fd);
  if (fd < 0 || fd != watched_fd) return result;
  watched_fd = -1;
  const char* error = std::getenv("FAULT_CLOSE_ERROR");
  errno = error != nullptr ? std::atoi(error) : EIO;
  return -1;
}

}  // extern "C"
