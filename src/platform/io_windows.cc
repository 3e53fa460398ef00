// The platform layer on Windows. Descriptors are the C runtime's, each over a
// system handle; the standard ones are the process's standard handles. Reads
// and writes go to the handles directly: the runtime's own text mode reads a
// console in its code page, not in the process's.
//
// Invariants:
// - The standard streams are binary, byte for byte, until text mode is asked
//   for; files opened here are always binary.
// - In text mode, standard input delivers CR LF as LF, wherever the pair is
//   split between reads, and a console's characters converted to the narrow
//   code page; Ctrl-Z from a console ends the input. Every LF written to
//   standard output or standard error goes out as CR LF, and a console gets
//   the text as wide characters.
// - Only error numbers of the C runtime (errno values) come out of here, so
//   that messages read as on POSIX systems.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/io.h"
#include "platform/paths.h"

namespace file_scanner::platform {

namespace {

bool text_mode = false;

HANDLE handle_of(int fd) {
  switch (fd) {
    case standard_input:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case standard_output:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case standard_error:
      return ::GetStdHandle(STD_ERROR_HANDLE);
    default:
      return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  }
}

bool usable(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

// The errno value nearest to a system error.
int error_number(DWORD system_error) noexcept {
  switch (system_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

int last_error() {
  return error_number(::GetLastError());
}

// Raw bytes from a handle; the end of a pipe is the end of the input.
read_result read_handle(HANDLE h, char* data, std::size_t size) {
  DWORD n = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (::ReadFile(h, data, ask, &n, nullptr)) return {n, 0};
  const DWORD e = ::GetLastError();
  if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return {0, 0};
  return {0, error_number(e)};
}

// Standard input in text mode. `pending` holds translated bytes not yet
// delivered, from `taken` on; a CR at the end of what has come is held back
// until the byte after it shows whether it begins a CR LF.
struct text_input {
  std::string pending;
  std::size_t taken = 0;
  bool cr_held = false;
  bool over = false;
  wchar_t high_surrogate = 0;
} input;

// Appends raw bytes to `pending`, with CR LF as LF; false once a Ctrl-Z from
// the console has ended the input.
bool translate(std::string_view raw, bool from_console) {
  for (const char c : raw) {
    if (from_console && c == '\x1a') return false;
    if (input.cr_held) {
      input.cr_held = false;
      if (c == '\n') {
        input.pending.push_back('\n');
        continue;
      }
      input.pending.push_back('\r');
    }
    if (c == '\r') {
      input.cr_held = true;
    } else {
      input.pending.push_back(c);
    }
  }
  return true;
}

// One read of the console in its line mode, as wide characters converted to
// the narrow code page; an empty result is the end of the input.
read_result read_console(HANDLE h, std::string& bytes) {
  wchar_t wide[4096];
  std::size_t have = 0;
  if (input.high_surrogate != 0) {
    wide[have++] = input.high_surrogate;
    input.high_surrogate = 0;
  }
  for (;;) {
    DWORD n = 0;
    if (!::ReadConsoleW(h, wide + have, static_cast<DWORD>(std::size(wide) - have), &n, nullptr)) {
      // An interrupt (Ctrl-C) aborts the read; its handler ends the process.
      if (::GetLastError() == ERROR_OPERATION_ABORTED) continue;
      return {0, last_error()};
    }
    have += n;
    if (n > 0 || have > 0) break;
  }
  // A pair of surrogates split between two reads is converted whole.
  if (have > 1 && wide[have - 1] >= 0xd800 && wide[have - 1] < 0xdc00) {
    input.high_surrogate = wide[--have];
  }
  bytes = narrow(std::wstring_view(wide, have));
  return {bytes.size(), 0};
}

read_result read_text(HANDLE h, char* data, std::size_t size) {
  const bool console = is_console(h);
  while (input.taken == input.pending.size()) {
    input.pending.clear();
    input.taken = 0;
    if (input.over) {
      if (!input.cr_held) return {0, 0};
      input.cr_held = false;
      input.pending.push_back('\r');
      break;
    }
    std::string raw;
    read_result r;
    if (console) {
      r = read_console(h, raw);
    } else {
      raw.resize(std::max<std::size_t>(size, 4096));
      r = read_handle(h, raw.data(), raw.size());
      raw.resize(r.size);
    }
    if (r.error != 0) return r;
    if (r.size == 0 || !translate(raw, console)) input.over = true;
  }
  const std::size_t n = std::min(size, input.pending.size() - input.taken);
  std::memcpy(data, input.pending.data() + input.taken, n);
  input.taken += n;
  return {n, 0};
}

// The output side of text mode: a buffer of its own, so that even the error
// line is written without an allocation. One thread, one write at a time.
char text_buffer[1 << 15];
wchar_t wide_buffer[1 << 15];

int write_handle(HANDLE h, const char* p, std::size_t n) {
  while (n > 0) {
    DWORD done = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30));
    if (!::WriteFile(h, p, ask, &done, nullptr)) return last_error();
    p += done;
    n -= done;
  }
  return 0;
}

// Narrow text to a console as wide characters. A character whose bytes are
// split between two writes waits in `carry` for the rest of them.
struct console_carry {
  char bytes[4];
  std::size_t size = 0;
} carries[3];

int write_console(HANDLE h, console_carry& carry, const char* p, std::size_t n) {
  std::string_view text(p, n);
  while (!text.empty()) {
    // The carried bytes first, then what follows them.
    char chunk[sizeof text_buffer / 2];
    std::size_t size = carry.size;
    std::memcpy(chunk, carry.bytes, carry.size);
    const std::size_t take = std::min(text.size(), sizeof chunk - size);
    std::memcpy(chunk + size, text.data(), take);
    size += take;
    text.remove_prefix(take);
    // A lead byte with too few continuation bytes after it waits for them.
    carry.size = 0;
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
      const auto c = static_cast<unsigned char>(chunk[size - back]);
      if ((c & 0xc0) == 0x80) continue;
      const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      if (length > back) carry.size = back;
      break;
    }
    size -= carry.size;
    std::memcpy(carry.bytes, chunk + size, carry.size);
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, chunk, static_cast<int>(size), wide_buffer,
                                           static_cast<int>(std::size(wide_buffer)));
    for (int at = 0; at < wide;) {
      DWORD done = 0;
      if (!::WriteConsoleW(h, wide_buffer + at, static_cast<DWORD>(wide - at), &done, nullptr)) {
        return last_error();
      }
      at += static_cast<int>(done);
    }
  }
  return 0;
}

int write_text(int fd, HANDLE h, std::string_view text) {
  const bool console = is_console(h);
  std::size_t used = 0;
  const auto flush = [&]() -> int {
    const int error = console ? write_console(h, carries[fd], text_buffer, used)
                              : write_handle(h, text_buffer, used);
    used = 0;
    return error;
  };
  for (const char c : text) {
    if (used + 2 > sizeof text_buffer) {
      if (const int error = flush()) return error;
    }
    if (c == '\n') text_buffer[used++] = '\r';
    text_buffer[used++] = c;
  }
  return used > 0 ? flush() : 0;
}

}  // namespace

void use_text_mode() noexcept {
  text_mode = true;
}

read_result read_some(int fd, char* data, std::size_t size) noexcept {
  const HANDLE h = handle_of(fd);
  if (!usable(h)) return {0, EBADF};
  try {
    if (fd == standard_input && text_mode) return read_text(h, data, size);
  } catch (...) {
    return {0, ENOMEM};
  }
  return read_handle(h, data, size);
}

int write_all(int fd, std::span<const std::string_view> pieces) noexcept {
  const HANDLE h = handle_of(fd);
  if (!usable(h)) return EBADF;
  const bool text = text_mode && (fd == standard_output || fd == standard_error);
  for (const std::string_view piece : pieces) {
    const int error = text ? write_text(fd, h, piece) : write_handle(h, piece.data(), piece.size());
    if (error != 0) return error;
  }
  return 0;
}

void error_line(std::initializer_list<std::string_view> pieces) noexcept {
  (void)write_all(standard_error, std::span(pieces.begin(), pieces.size()));
  (void)write_all(standard_error, "\n");
}

int file::close() noexcept {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  return ::_close(fd) == 0 ? 0 : errno;
}

namespace {

// A descriptor of the C runtime over the handle that CreateFileW gave for
// `path`. A folder cannot be opened as a file: that is said as POSIX says it.
int adopt(HANDLE h, const std::wstring& path, int flags, file& f) {
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (e == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return EISDIR;
    }
    return error_number(e);
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return EMFILE;
  }
  f = file(fd);
  return 0;
}

}  // namespace

namespace {

int open_shared(const std::string& path, file& f) noexcept {
  try {
    // Sharing everything: other programs may go on reading, writing or even
    // removing the file meanwhile.
    const std::wstring name = widen(path);
    return adopt(::CreateFileW(name.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                 name, _O_RDONLY, f);
  } catch (...) {
    return ENOMEM;
  }
}

}  // namespace

int open_for_reading(const std::string& path, file& f) noexcept {
  file opened;
  if (const int error = open_shared(path, opened)) return error;
  if (!regular_bytes_left(opened.fd())) return ENXIO;
  f = std::move(opened);
  return 0;
}

int open_input(const std::string& path, file& f) noexcept {
  return open_shared(path, f);
}

int create_for_writing(const std::string& path, file& f) noexcept {
  try {
    const std::wstring name = widen(path);
    return adopt(::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                 name, _O_WRONLY, f);
  } catch (...) {
    return ENOMEM;
  }
}

// Here the file is written in place under its name, as create_for_writing
// does.
replacement::~replacement() = default;

int begin_replacement(const std::string& path, replacement& r) noexcept {
  return create_for_writing(path, r.file_);
}

int finish_replacement(replacement& r) noexcept {
  return r.file_.close();
}

std::optional<std::uint64_t> regular_bytes_left(int fd) noexcept {
  const HANDLE h = handle_of(fd);
  if (!usable(h) || ::GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  LARGE_INTEGER size{}, at{}, zero{};
  if (!::GetFileSizeEx(h, &size) || !::SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return 0;
  if (size.QuadPart <= at.QuadPart) return 0;
  return static_cast<std::uint64_t>(size.QuadPart - at.QuadPart);
}

bool same_regular_file(int a, int b) noexcept {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  const HANDLE ha = handle_of(a), hb = handle_of(b);
  if (!usable(ha) || !usable(hb) || ::GetFileType(ha) != FILE_TYPE_DISK ||
      ::GetFileType(hb) != FILE_TYPE_DISK || !::GetFileInformationByHandle(ha, &ia) ||
      !::GetFileInformationByHandle(hb, &ib)) {
    return false;
  }
  return !(ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

namespace {

// Errors that say the path names nothing that could be opened.
bool names_nothing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_NOT_READY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return true;
    default:
      return false;
  }
}

struct handle {
  HANDLE h;
  ~handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

// True for a name that Windows keeps for a device (CON, NUL, COM1, con.txt)
// in any folder: opening one would open the device, and a port's open may
// wait. Such a name is no file here.
bool device_name(const std::filesystem::path& path) {
  std::wstring stem = path.filename().native();
  stem = stem.substr(0, stem.find(L'.'));
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':')) stem.pop_back();
  for (wchar_t& c : stem) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" || stem == L"CONIN$" ||
      stem == L"CONOUT$") {
    return true;
  }
  if (stem.size() != 4 || (stem.compare(0, 3, L"COM") != 0 && stem.compare(0, 3, L"LPT") != 0)) {
    return false;
  }
  const wchar_t n = stem[3];
  return (n >= L'0' && n <= L'9') || n == L'\u00b9' || n == L'\u00b2' || n == L'\u00b3';
}

// True for a name that ends in a blank or a period ("Letters ", "notes."),
// which no Windows name does: Windows drops those characters from the last
// part of a name that it opens, but not from the parts before it, so that
// "Letters " would open as the folder "Letters" while none of the entries
// listed under it could be found. "." and ".." are no such names.
bool trimmed_name(const std::filesystem::path& path) {
  const std::wstring name = path.filename().native();
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.back() == L' ' || name.back() == L'.';
}

entry_status status_of(const std::filesystem::path& path) noexcept {
  if (device_name(path)) return {entry_type::other};
  if (trimmed_name(path)) return {entry_type::not_found};
  // Opened for its attributes only, links and junctions followed, sharing
  // everything, so that no other program is kept from the file meanwhile.
  const handle entry{::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (entry.h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (names_nothing(e)) return {entry_type::not_found};
    return {entry_type::other, 0, error_number(e)};
  }
  // Devices (CON, NUL, COM1) and pipes are no files.
  if (::GetFileType(entry.h) != FILE_TYPE_DISK) return {entry_type::other};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry.h, &info)) return {entry_type::other, 0, last_error()};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {entry_type::directory};
  return {entry_type::regular,
          (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

bool is_terminal(int fd) noexcept {
  return is_console(handle_of(fd));
}

bool input_pending(int fd) noexcept {
  const HANDLE h = handle_of(fd);
  if (fd == standard_input && input.taken < input.pending.size()) return true;
  if (!usable(h)) return false;
  DWORD count = 0;
  if (is_console(h)) return ::GetNumberOfConsoleInputEvents(h, &count) && count > 0;
  if (::GetFileType(h) == FILE_TYPE_PIPE)
    return ::PeekNamedPipe(h, nullptr, 0, nullptr, &count, nullptr) && count > 0;
  return true;
}

// Windows pipes take their buffer size when they are made.
std::size_t widen_pipe(int) noexcept {
  return 0;
}

// Windows has neither signal: a write to a pipe without a reader, or past a
// limit, fails with an error already.
void ignore_broken_pipe() noexcept {}
void ignore_file_size_limit() noexcept {}

}  // namespace file_scanner::platform
