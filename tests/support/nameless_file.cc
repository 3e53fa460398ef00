/*
 * Gets a file without a name from memfd_create where MFD_CLOEXEC is defined, and otherwise from a
 * temporary file unlinked right after mkstemp makes it.
 */
#include "support/nameless_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace file_scanner::testing {

int nameless_file([[maybe_unused]] const char* name) {
#ifdef MFD_CLOEXEC
  return ::memfd_create(name, MFD_CLOEXEC);
#else
  char path[] = "/tmp/file_scanner_nameless.XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd >= 0) {
    ::unlink(path);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return fd;
#endif
}

}  // namespace file_scanner::testing
