// The platform layer on POSIX systems. Only POSIX calls here: whatever one
// system alone has stays behind a test for it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "platform/io.h"
#include "platform/signals_posix.h"

namespace file_scanner::platform {

namespace {

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until `fd` is ready for `events`; false when it cannot be waited for.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// The one test every read and write makes of a failure: true when the call is
// to be made again, after waiting where the descriptor is non-blocking.
bool try_again(int fd, int error, short events) {
  return error == EINTR || (would_block(error) && wait_ready(fd, events));
}

void ignore_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

read_result read_some(int fd, char* data, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    const int error = errno;
    if (!try_again(fd, error, POLLIN)) return {0, error};
  }
}

int write_all(int fd, std::span<const std::string_view> pieces) noexcept {
  // The pieces go out in groups small enough for one call each.
  constexpr std::size_t group = 16;
  iovec parts[group];
  while (!pieces.empty()) {
    std::size_t count = 0;
    for (; count < std::min(group, pieces.size()); ++count) {
      parts[count].iov_base = const_cast<char*>(pieces[count].data());
      parts[count].iov_len = pieces[count].size();
    }
    pieces = pieces.subspan(count);
    iovec* part = parts;
    for (;;) {
      while (count > 0 && part->iov_len == 0) {
        ++part;
        --count;
      }
      if (count == 0) break;
      const ssize_t w = ::writev(fd, part, static_cast<int>(count));
      if (w < 0) {
        const int error = errno;
        if (try_again(fd, error, POLLOUT)) continue;
        return error;
      }
      std::size_t done = static_cast<std::size_t>(w);
      for (; count > 0 && done >= part->iov_len; ++part, --count) done -= part->iov_len;
      if (count > 0) {
        part->iov_base = static_cast<char*>(part->iov_base) + done;
        part->iov_len -= done;
      }
    }
  }
  return 0;
}

void error_line(std::initializer_list<std::string_view> pieces) noexcept {
  constexpr std::size_t most = 15;
  std::string_view line[most + 1];
  if (pieces.size() > most) {
    (void)write_all(standard_error, std::span(pieces.begin(), pieces.size()));
    (void)write_all(standard_error, "\n");
    return;
  }
  std::copy(pieces.begin(), pieces.end(), line);
  line[pieces.size()] = "\n";
  (void)write_all(standard_error, std::span(line, pieces.size() + 1));
}

int file::close() noexcept {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after close whatever it says, so it is never
  // closed twice; an interruption is no failure of the file.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int open_for_reading(const std::string& path, file& f) noexcept {
  // Opened without waiting, so that a pipe is refused at once rather than
  // waited for; a regular file then reads as it would have anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  file opened(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  f = std::move(opened);
  return 0;
}

int open_input(const std::string& path, file& f) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  f = file(fd);
  return 0;
}

namespace {

// Creates or truncates `path` for writing. Opened without waiting, so that
// a pipe with no reader is an error; the writes then block again.
int open_truncated(const std::string& path, int more_flags, file& f) noexcept {
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | more_flags, 0666);
  if (fd < 0) return errno;
  file opened(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  f = std::move(opened);
  return 0;
}

}  // namespace

int create_for_writing(const std::string& path, file& f) noexcept {
  return open_truncated(path, 0, f);
}

namespace {

// Opens an existing file of that name for writing in place, never through a
// symbolic link, as create_for_writing does otherwise.
int open_in_place(const std::string& path, file& f) noexcept {
  return open_truncated(path, O_NOFOLLOW, f);
}

// A name for the new file beside `path`, hidden, that no other run is likely
// to pick at the same moment; the open that creates it makes sure.
std::string new_name_for(const std::string& path, unsigned attempt) {
  static unsigned long long counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                           (static_cast<unsigned long long>(::getpid()) << 12) ^
                           (++counter * 0x9e3779b97f4a7c15ULL) ^ attempt;
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(0, base) + "." + path.substr(base) + ".";
  constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 8; ++i) {
    name.push_back(letters[mix % letters.size()]);
    mix /= letters.size();
  }
  return name;
}

// While a new file is written, a signal that would end the process removes
// it first, so that an interrupted run leaves nothing beside the old file.
// Only SIGKILL, which no process can catch, still leaves it. One new file is
// looked after at a time.
std::atomic<const char*> doomed_path{nullptr};
std::array<struct sigaction, NSIG> before_writing{};
std::array<bool, NSIG> taken_over{};
bool looking_after = false;

void remove_and_end(int signal_number) {
  if (const char* path = doomed_path.load()) ::unlink(path);
  end_by(signal_number);
}

// Takes over every signal that ends the process and is neither ignored nor
// handled; false when another new file is looked after already.
bool look_after_new_file() {
  if (looking_after) return false;
  looking_after = true;
  struct sigaction action {};
  sigfillset(&action.sa_mask);  // every other signal waits while it runs
  action.sa_flags = SA_RESTART;
  action.sa_handler = remove_and_end;
  for (int s = 1; s < NSIG; ++s) {
    if (default_action(s) != by_default::ends) continue;
    if (::sigaction(s, nullptr, &before_writing[s]) != 0 || left_alone(before_writing[s])) {
      continue;
    }
    taken_over[s] = ::sigaction(s, &action, nullptr) == 0;
  }
  return true;
}

// The signals as they were. Called with every signal blocked, so that one
// that comes meanwhile acts once they are back.
void stop_looking_after() {
  doomed_path.store(nullptr);
  for (int s = 1; s < NSIG; ++s) {
    if (taken_over[s]) ::sigaction(s, &before_writing[s], nullptr);
    taken_over[s] = false;
  }
  looking_after = false;
}

// Blocks every signal for its lifetime: a step with the new file that a
// signal must not cut in two.
class signals_held {
 public:
  signals_held() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~signals_held() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

replacement::~replacement() {
  if (new_path_.empty() && !looked_after_) return;
  const signals_held held;
  if (!new_path_.empty()) {
    (void)file_.close();
    ::unlink(new_path_.c_str());
  }
  if (looked_after_) stop_looking_after();
}

int begin_replacement(const std::string& path, replacement& r) noexcept {
  try {
    r.path_ = path;
    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
      return open_in_place(path, r.file_);
    }
    // A file that its user may not write is not replaced either.
    if (exists && S_ISREG(old.st_mode) &&
        ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return errno;
    }
    // From the moment the new file is made, a signal that ends the run
    // removes it.
    r.looked_after_ = look_after_new_file();
    int fd = -1;
    int refused = EEXIST;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      std::string new_path = new_name_for(path, attempt);
      const signals_held held;
      fd = ::open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                  0666);
      if (fd < 0) {
        refused = errno;
        if (refused != EEXIST) break;
        continue;
      }
      r.file_ = file(fd);
      r.new_path_ = std::move(new_path);
      if (r.looked_after_) doomed_path.store(r.new_path_.c_str());
    }
    if (fd < 0) {
      if (r.looked_after_) {
        const signals_held held;
        stop_looking_after();
        r.looked_after_ = false;
      }
      // The folder takes no new file, but the file there may be written.
      if (exists && S_ISREG(old.st_mode)) return open_in_place(path, r.file_);
      return refused;
    }
    if (exists && S_ISREG(old.st_mode)) {
      // The owner and group where the system allows it (root; the group
      // alone for a group of one's own), then the permissions, which a
      // change of owner would clear. No set-user or set-group bit is taken
      // over to the new bytes.
      if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
          // Neither: the new file stays the user's own.
        }
      }
      if (::fchmod(fd, old.st_mode & 01777) != 0) return errno;
    }
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

int finish_replacement(replacement& r) noexcept {
  if (r.new_path_.empty()) return r.file_.close();
  int error = 0;
  // A file system that cannot flush a file on demand writes it back as usual.
  if (::fsync(r.file_.fd()) != 0 && errno != EINVAL && errno != ENOTSUP) error = errno;
  if (const int closed = r.file_.close(); error == 0) error = closed;
  {
    // The new file takes the name or is removed, and only then may a signal
    // end the run, with the signals as they were before.
    const signals_held held;
    if (error == 0 && ::rename(r.new_path_.c_str(), r.path_.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(r.new_path_.c_str());
    if (r.looked_after_) stop_looking_after();
    r.looked_after_ = false;
  }
  r.new_path_.clear();
  return error;
}

std::optional<std::uint64_t> regular_bytes_left(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || st.st_size <= at) return 0;
  return static_cast<std::uint64_t>(st.st_size - at);
}

bool same_regular_file(int a, int b) noexcept {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) &&
         S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

entry_status status_of(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {entry_type::not_found};
    // A link that cannot be followed (a loop, a target out of reach) leads
    // nowhere, as a dangling one does.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {entry_type::not_found};
    return {entry_type::other, 0, error};
  }
  if (S_ISREG(st.st_mode)) return {entry_type::regular, static_cast<std::uint64_t>(st.st_size)};
  return {S_ISDIR(st.st_mode) ? entry_type::directory : entry_type::other};
}

bool is_terminal(int fd) noexcept {
  return ::isatty(fd) == 1;
}

bool input_pending(int fd) noexcept {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

std::size_t widen_pipe([[maybe_unused]] int fd) noexcept {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  // The largest size an unprivileged process may set; a process over its
  // share of pipe memory is refused, and the pipe keeps what it has.
  long most = 0;
  if (std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
    if (std::fscanf(limit, "%ld", &most) != 1) most = 0;
    std::fclose(limit);
  }
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now < 0) return 0;
  if (most > now && most <= INT_MAX) {
    const int set = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(most));
    if (set > 0) return static_cast<std::size_t>(set);
  }
  return static_cast<std::size_t>(now);
#else
  return 0;
#endif
}

void ignore_broken_pipe() noexcept {
  ignore_signal(SIGPIPE);
}

void ignore_file_size_limit() noexcept {
  ignore_signal(SIGXFSZ);
}

void use_text_mode() noexcept {
  // Text and binary streams are the same here.
}

}  // namespace file_scanner::platform
