// The bottom layer: descriptors, files and process settings as the operating
// system gives them. Everything above reads, writes, opens and asks about
// files through these calls only, so that a platform is one implementation of
// this header (io_posix.cc, io_windows.cc, beside io.cc for what they share).
// The calls never throw; a failure comes back as the system's error number,
// 0 meaning success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace file_scanner::platform {

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// What one read gave: `size` bytes, none at the end of the input, or the
// error number of the read that failed.
struct read_result {
  std::size_t size = 0;
  int error = 0;
};

// One read of up to `size` bytes. An interrupted read is made again, and a
// descriptor left non-blocking is waited for as a blocking one would be; so
// the result is data, the end of the input or a real failure.
[[nodiscard]] read_result read_some(int fd, char* data, std::size_t size) noexcept;

// Writes all the pieces, in order, as one text: interrupted and partial
// writes go on where they stopped, and a descriptor left non-blocking is
// waited for. 0, or the error number of the write that failed.
[[nodiscard]] int write_all(int fd, std::span<const std::string_view> pieces) noexcept;
[[nodiscard]] inline int write_all(int fd,
                                   std::initializer_list<std::string_view> pieces) noexcept {
  return write_all(fd, std::span(pieces.begin(), pieces.size()));
}
[[nodiscard]] inline int write_all(int fd, std::string_view text) noexcept {
  return write_all(fd, std::span(&text, 1));
}

// One line on standard error: the pieces and a line break, in one write where
// the system allows, with no allocation, so that it gets out even when memory
// has run out. A failure is passed over: there is nowhere left to say it.
void error_line(std::initializer_list<std::string_view> pieces) noexcept;

// The system's description of an error number, for messages.
[[nodiscard]] std::string_view error_text(int error) noexcept;

// An open descriptor, closed at the end of its life.
class file {
 public:
  file() = default;
  explicit file(int fd) noexcept : fd_(fd) {}
  file(file&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  file& operator=(file&& other) noexcept;
  ~file() { (void)close(); }

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }
  // Closes the descriptor now: 0, or the error number of the close.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Opens a regular file for reading raw bytes: never created, no lock taken.
// Anything else of that name (a pipe, a device, a folder) is an error, found
// without waiting for a pipe's writer. 0 or the error number; `f` holds the
// file on success.
[[nodiscard]] int open_for_reading(const std::string& path, file& f) noexcept;

// Opens a file for reading raw bytes as a filter (cat, base64) does: a pipe
// of that name is waited for until it has a writer.
[[nodiscard]] int open_input(const std::string& path, file& f) noexcept;

// Creates or truncates a file for writing raw bytes. A pipe of that name
// without a reader is an error rather than a wait without end; writes to an
// opened pipe wait as usual.
[[nodiscard]] int create_for_writing(const std::string& path, file& f) noexcept;

// A file that takes its name only once it is written whole. The bytes go to
// a new file beside it, which gets the permissions of a regular file of that
// name and is renamed over the name once its bytes are on the disk; until
// then the name holds what it held, so that a run that fails or is killed
// leaves the old file, and of two runs at once the later rename wins whole.
// Meanwhile a signal that would end the process, and that it neither ignores
// nor handles, removes the new file first and then ends it; only SIGKILL,
// which cannot be caught, leaves the new file behind.
// A symbolic link of that name is replaced, never written through, and so is
// a name with other hard links: no other file changes. A file that its user
// may not write stays as it is: that is an error. Where the folder
// takes no new file, an existing regular file is written in place; so is
// anything of that name other than a regular file or a link (a pipe, a
// device). On Windows the file is written in place, as create_for_writing
// writes it.
class replacement {
 public:
  replacement() = default;
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;
  // A new file that has not taken the name is removed.
  ~replacement();

  [[nodiscard]] int fd() const noexcept { return file_.fd(); }

 private:
  friend int begin_replacement(const std::string& path, replacement& r) noexcept;
  friend int finish_replacement(replacement& r) noexcept;
  file file_;
  std::string path_;
  std::string new_path_;  // empty when the file is written in place
  // True while a signal that ends the process removes the new file first.
  bool looked_after_ = false;
};

// Opens the file to be written for `path`: 0 or the error number.
[[nodiscard]] int begin_replacement(const std::string& path, replacement& r) noexcept;
// Puts the written file in place under its name: 0, or the error number of
// the step that failed, after which the name holds what it held.
[[nodiscard]] int finish_replacement(replacement& r) noexcept;

// The bytes that a regular file holds from the descriptor's position on, by
// its reported size; nullopt for anything but a regular file. The size is a
// hint only: a file may grow or shrink meanwhile, and some files the system
// makes up as they are read report 0.
[[nodiscard]] std::optional<std::uint64_t> regular_bytes_left(int fd) noexcept;

// True when both descriptors are the same regular file.
[[nodiscard]] bool same_regular_file(int a, int b) noexcept;

// What the file system says of a path, following symbolic links; a link
// that cannot be followed for any reason is not found, as a dangling one is.
enum class entry_type { not_found, regular, directory, other };
struct entry_status {
  entry_type type = entry_type::not_found;
  std::uint64_t size = 0;  // of a regular file
  int error = 0;           // a failure other than "not found"
};
[[nodiscard]] entry_status status_of(const std::filesystem::path& path) noexcept;

// True when `fd` is a terminal.
[[nodiscard]] bool is_terminal(int fd) noexcept;
// True when input has arrived on `fd`, so that a read would not wait.
[[nodiscard]] bool input_pending(int fd) noexcept;

// When `fd` is a pipe, asks the system for as large a buffer as it lets an
// unprivileged program have, so that a fast writer and reader meet less
// often: the writer waits for the reader every time the buffer is full, and
// a buffer of 64 KiB is full after a few microseconds of encoding. A refusal
// leaves the buffer as it was. The pipe's buffer size after the attempt, or
// 0 for anything that is not a pipe (and on systems where pipes have no such
// setting).
[[nodiscard]] std::size_t widen_pipe(int fd) noexcept;

// A write to a pipe whose reader has gone fails with an error number instead
// of ending the process.
void ignore_broken_pipe() noexcept;
// A write past the process's file size limit fails with an error number
// instead of ending the process.
void ignore_file_size_limit() noexcept;

// The standard streams as a C++ program's standard streams in text mode are
// on the system: on Windows, CR LF read from standard input is LF, a
// console's text comes in the process's narrow code page, Ctrl-Z typed at a
// console ends the input, and every LF written to standard output or
// standard error goes out as CR LF. Elsewhere nothing changes. Without this
// call the standard streams are binary everywhere; files always are. Called
// once, at the start of a program that talks to people.
void use_text_mode() noexcept;

}  // namespace file_scanner::platform
