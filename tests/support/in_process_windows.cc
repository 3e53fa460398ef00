/*
 * Swaps the process's standard handles for temporary files while a body runs, then returns what
 * the output files hold. The input is written and rewound first, and the old handles are back in
 * place before the outputs are read.
 */
#include <windows.h>

#include <stdexcept>
#include <string>

#include "dialogue/console.h"
#include "support/in_process.h"

namespace file_scanner::testing {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": error " + std::to_string(::GetLastError()));
}

// A temporary file that the system removes when it is closed.
class temporary_file {
 public:
  temporary_file() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW picks an unused name and creates the file, which is
    // why the open below uses CREATE_ALWAYS and not CREATE_NEW.
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0 ||
        ::GetTempFileNameW(folder, L"fs", 0, name) == 0) {
      fail("GetTempFileName");
    }
    h_ = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                       nullptr);
    if (h_ == INVALID_HANDLE_VALUE) fail("CreateFile");
  }
  ~temporary_file() { ::CloseHandle(h_); }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;
  HANDLE handle() const { return h_; }

  void rewind() const {
    // Moving to offset 0 returns 0 on success, so the failure value cannot be mistaken for a
    // position here.
    if (::SetFilePointer(h_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      fail("SetFilePointer");
    }
  }
  std::string contents() const {
    // The body wrote through this same handle and so moved its file pointer; without the rewind
    // the read would start after the text.
    rewind();
    std::string text;
    char buffer[1 << 16];
    DWORD n = 0;
    while (::ReadFile(h_, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    return text;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A standard handle pointed elsewhere for the life of this object.
class moved_handle {
 public:
  // The old handle is fetched in the initializer, before SetStdHandle replaces it, so the
  // destructor can put it back.
  moved_handle(DWORD which, HANDLE to) : which_(which), saved_(::GetStdHandle(which)) {
    if (!::SetStdHandle(which, to)) fail("SetStdHandle");
  }
  ~moved_handle() { ::SetStdHandle(which_, saved_); }
  moved_handle(const moved_handle&) = delete;
  moved_handle& operator=(const moved_handle&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

}  // namespace

caught_streams with_standard_streams(std::string_view input, const std::function<void()>& body) {
  const temporary_file in, out, err;
  DWORD written = 0;
  if (!input.empty() && (!::WriteFile(in.handle(), input.data(), static_cast<DWORD>(input.size()),
                                      &written, nullptr) ||
                         written != input.size())) {
    fail("writing standard input");
  }
  in.rewind();
  {
    const moved_handle moved_in(STD_INPUT_HANDLE, in.handle());
    const moved_handle moved_out(STD_OUTPUT_HANDLE, out.handle());
    const moved_handle moved_err(STD_ERROR_HANDLE, err.handle());
    reset_console();
    body();
    // Must come before the handles are restored, or buffered text would miss the files.
    flush_out();
  }
  reset_console();
  return {out.contents(), err.contents()};
}

}  // namespace file_scanner::testing
