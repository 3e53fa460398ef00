// Preloaded into a program under test (LD_PRELOAD) to make, on cue, faults
// that a real system gives only by bad luck or on hardware at its limits. It
// is told what to do by its environment; without it, it does nothing.
//
//   FAULT_SWAP_PATH   the file of this path is replaced, when a program opens
//                     it, by what FAULT_SWAP_TO names: "fifo" or "folder", as
//                     another program could do between a look at the name and
//                     the open
//   FAULT_CLOSE_PATH  the close of a descriptor opened by a path that holds
//                     this text fails, after the descriptor is closed, with
//                     the error number FAULT_CLOSE_ERROR (EIO by default), as
//                     a file system that writes back late reports a failed
//                     write
//   FAULT_PAUSE_PATH  before its second write to a descriptor opened by a
//                     path that holds this text, the program writes its
//                     process id to the file FAULT_PAUSED names and waits
//                     until that file is gone: a test can look at the files,
//                     run another program or kill this one halfway through
//                     a write
//   FAULT_WRITE_PATH  the second write to a descriptor opened by a path that
//                     holds this text fails with EIO, and the writes after it
//                     go through, as a disk that fails one write does
//   FAULT_FSYNC_PATH  fsync of a descriptor opened by a path that holds this
//                     text fails with the error number FAULT_FSYNC_ERROR (EIO
//                     by default), as a disk that cannot write back does, or
//                     a file system that cannot flush on demand (EINVAL)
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
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int watched_fd = -1;
int paused_fd = -1;
int writes_to_paused = 0;
int failing_fd = -1;
int writes_to_failing = 0;
int synced_fd = -1;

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

bool holds(const char* variable, const char* path) {
  const char* value = std::getenv(variable);
  return value != nullptr && path != nullptr && std::strstr(path, value) != nullptr;
}

int after_open(const char* path, int fd) {
  if (fd >= 0 && holds("FAULT_CLOSE_PATH", path)) watched_fd = fd;
  if (fd >= 0 && paused_fd < 0 && holds("FAULT_PAUSE_PATH", path)) paused_fd = fd;
  if (fd >= 0 && failing_fd < 0 && holds("FAULT_WRITE_PATH", path)) failing_fd = fd;
  if (fd >= 0 && holds("FAULT_FSYNC_PATH", path)) synced_fd = fd;
  return fd;
}

void before_write(int fd) {
  if (fd < 0 || fd != paused_fd || ++writes_to_paused != 2) return;
  const char* flag = std::getenv("FAULT_PAUSED");
  if (flag == nullptr) return;
  const int saved = errno;
  // Written whole under another name first, so the test never reads half.
  char written[4096];
  std::snprintf(written, sizeof written, "%s~", flag);
  if (std::FILE* f = std::fopen(written, "w")) {
    std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
    std::fclose(f);
    std::rename(written, flag);
  }
  const timespec pause{0, 5 * 1000 * 1000};
  while (::access(flag, F_OK) == 0) ::nanosleep(&pause, nullptr);
  errno = saved;
}

// True when this write is the one to fail.
bool write_fails(int fd) {
  return fd >= 0 && fd == failing_fd && ++writes_to_failing == 2;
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

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  before_write(fd);
  if (write_fails(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, data, size);
}

ssize_t writev(int fd, const iovec* parts, int count) {
  static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
  before_write(fd);
  if (write_fails(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, parts, count);
}

int close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  const int result = real(fd);
  if (fd >= 0 && fd == paused_fd) paused_fd = -1;
  if (fd >= 0 && fd == failing_fd) failing_fd = -1;
  if (fd >= 0 && fd == synced_fd) synced_fd = -1;
  if (fd < 0 || fd != watched_fd) return result;
  watched_fd = -1;
  const char* error = std::getenv("FAULT_CLOSE_ERROR");
  errno = error != nullptr ? std::atoi(error) : EIO;
  return -1;
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  if (fd < 0 || fd != synced_fd) return real(fd);
  const char* error = std::getenv("FAULT_FSYNC_ERROR");
  errno = error != nullptr ? std::atoi(error) : EIO;
  return -1;
}

}  // extern "C"
