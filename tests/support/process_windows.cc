// The Windows side of process.h: the program runs as a child process with
// pipes for its standard streams, as cmd.exe or a script would start it.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/paths.h"
#include "support/process.h"

namespace file_scanner::testing {

std::string program() {
  return FILE_SCANNER_BINARY;
}

std::string layercode_program() {
  return LAYERCODE_BINARY;
}

bool sanitized() {
  return false;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // Programs started by CreateProcess inherit the system's copy.
  ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

bool can_drop_privileges() {
  return false;
}

std::string cannot_keep_a_user_out() {
  return "Windows has no file modes that keep a user out (Wine has no access control at all); "
         "a file locked by another program stands for them in the Windows tests";
}

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": error " + std::to_string(::GetLastError()));
}

// One argument as the C runtime's parser reads it back: quoted when it holds
// a blank or a quotation mark or is empty, with the backslashes before a
// quotation mark (or before the closing one) doubled.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line.push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

struct owned {
  HANDLE h = INVALID_HANDLE_VALUE;
  owned() = default;
  explicit owned(HANDLE handle) : h(handle) {}
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;
  ~owned() { reset(); }
  void reset() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

// A pipe whose child end is inherited and whose parent end is not.
void make_pipe(owned& read_end, owned& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r, w;
  if (!::CreatePipe(&r, &w, &inherit, 1 << 16)) fail("CreatePipe");
  read_end.h = r;
  write_end.h = w;
  ::SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
}

// A file for one of the child's streams; the names of the POSIX devices that
// the tests use stand for their Windows counterparts.
HANDLE open_for_child(const std::string& name, bool for_writing) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::wstring path = name == "/dev/null" ? L"NUL" : platform::widen(name);
  const HANDLE h = ::CreateFileW(
      path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      &inherit, for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cannot open " + name);
  return h;
}

// file_scanner's standard streams are in text mode: what it writes as CR LF
// is compared as the line breaks the tests expect. The raw bytes are tested
// by the Windows tests, through a file.
std::string as_lines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines.push_back(text[i]);
  }
  return lines;
}

void drain(HANDLE from, std::string& sink) {
  char buffer[1 << 16];
  DWORD n = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

}  // namespace

run_result run(const std::string& executable, const run_options& options) {
  if (options.unprivileged || options.address_space > 0 || options.file_size > 0) {
    throw std::runtime_error("no unprivileged user or resource limits on Windows");
  }
  std::wstring command;
  append_argument(command, platform::widen(executable));
  for (const std::string& a : options.arguments) append_argument(command, platform::widen(a));

  owned in_read, in_write, out_read, out_write, err_read, err_write, in_file, out_file;
  make_pipe(in_read, in_write, true);
  make_pipe(out_read, out_write, false);
  make_pipe(err_read, err_write, false);
  if (options.stdin_path) in_file.h = open_for_child(*options.stdin_path, false);
  if (options.stdout_path) out_file.h = open_for_child(*options.stdout_path, true);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.stdin_path ? in_file.h : in_read.h;
  startup.hStdOutput = options.stdout_path ? out_file.h : out_write.h;
  startup.hStdError = err_write.h;
  const std::wstring cwd = options.cwd.native();
  PROCESS_INFORMATION child{};
  // Under Wine a start fails now and then with ERROR_INTERNAL_ERROR while
  // many processes come and go; the same start made again succeeds.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                         cwd.empty() ? nullptr : cwd.c_str(), &startup, &child)) {
      break;
    }
    if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) {
      fail("cannot start " + executable);
    }
    ::Sleep(100);
  }
  const owned process(child.hProcess);
  const owned thread(child.hThread);
  // The parent keeps only its own ends, so each pipe ends when the child's
  // end is closed.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  in_file.reset();
  out_file.reset();

  run_result result;
  std::thread feeder([&] {
    const char* p = options.input.data();
    std::size_t left = options.input.size();
    DWORD n = 0;
    // A child that stops reading early ends the feeding, as a broken pipe.
    while (left > 0 &&
           ::WriteFile(in_write.h, p,
                       static_cast<DWORD>(std::min<std::size_t>(left, std::size_t{1} << 16)), &n,
                       nullptr)) {
      p += n;
      left -= n;
    }
    in_write.reset();
  });
  std::thread errors([&] { drain(err_read.h, result.err); });
  std::thread output([&] { drain(out_read.h, result.out); });
  // A child that does not end in time is ended, and the test fails on what
  // it shows, rather than waiting for ctest's limit.
  // Wine starts programs slowly: twice the deadline of a POSIX run.
  const unsigned seconds =
      2 * (options.deadline_seconds > 0 ? options.deadline_seconds : default_deadline_seconds);
  if (::WaitForSingleObject(process.h, seconds * 1000) == WAIT_TIMEOUT) {
    std::fprintf(stderr, "%s did not end in %u s: ended\n", executable.c_str(), seconds);
    result.timed_out = true;
    ::TerminateProcess(process.h, 255);
    ::WaitForSingleObject(process.h, INFINITE);
  }
  output.join();
  errors.join();
  feeder.join();
  DWORD status = 1;
  ::GetExitCodeProcess(process.h, &status);
  result.status = static_cast<int>(status);
  if (executable == program()) {
    result.out = as_lines(result.out);
    result.err = as_lines(result.err);
  }
  return result;
}

}  // namespace file_scanner::testing
