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
//
// Paths are compared as the program passes them, byte for byte.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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

}  // namespace

extern "C" {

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
