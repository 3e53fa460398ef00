/*
 * Points descriptors 0, 1 and 2 at nameless files while a body runs in this process, then returns
 * what the output files hold. Leaving the inner block restores the old descriptors, and the
 * outputs are read back after that.
 */
#include "support/in_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "dialogue/console.h"
#include "support/nameless_file.h"

namespace file_scanner::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::string contents(int fd) {
  std::string text;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    // Reads at its own offset, since the file's shared offset stands wherever the body's writes
    // left it.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// A standard descriptor pointed elsewhere for the life of this object.
class moved_descriptor {
 public:
  moved_descriptor(int standard, int to) : standard_(standard) {
    // The saved copy is numbered 3 or higher, so it cannot land on a standard descriptor, and it
    // is closed on exec so that a program started meanwhile does not inherit it.
    saved_ = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
    check(saved_ >= 0 && ::dup2(to, standard) == standard, "dup2");
  }
  ~moved_descriptor() {
    ::dup2(saved_, standard_);
    ::close(saved_);
  }
  moved_descriptor(const moved_descriptor&) = delete;
  moved_descriptor& operator=(const moved_descriptor&) = delete;

 private:
  int standard_;
  int saved_ = -1;
};

class memory_file {
 public:
  explicit memory_file(const char* name) : fd_(nameless_file(name)) {
    check(fd_ >= 0, "memfd_create");
  }
  ~memory_file() { ::close(fd_); }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

caught_streams with_standard_streams(std::string_view input, const std::function<void()>& body) {
  const memory_file in("stdin"), out("stdout"), err("stderr");
  check(::write(in.fd(), input.data(), input.size()) == static_cast<ssize_t>(input.size()) &&
            ::lseek(in.fd(), 0, SEEK_SET) == 0,
        "writing standard input");
  {
    const moved_descriptor moved_in(STDIN_FILENO, in.fd());
    const moved_descriptor moved_out(STDOUT_FILENO, out.fd());
    const moved_descriptor moved_err(STDERR_FILENO, err.fd());
    reset_console();
    body();
    // Flushed while descriptors 1 and 2 still lead to the files; after the block the text would go
    // to the test's own output.
    flush_out();
  }
  reset_console();
  return {contents(out.fd()), contents(err.fd())};
}

}  // namespace file_scanner::testing
