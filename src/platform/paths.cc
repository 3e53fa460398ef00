#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace file_scanner::platform {

namespace fs = std::filesystem;

std::string quoted_text(const fs::path& path) {
  const std::string text = text_of(path);
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

#ifndef _WIN32

fs::path path_of(std::string_view text) {
  return fs::path(std::string(text));
}

std::string text_of(const fs::path& path) {
  return path.native();
}

file_facts facts_of(const fs::path& path, std::error_code& error) {
  error.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    error.assign(errno, std::generic_category());
    return {};
  }
  if (S_ISREG(st.st_mode)) return {file_kind::regular, static_cast<std::uintmax_t>(st.st_size)};
  return {S_ISDIR(st.st_mode) ? file_kind::directory : file_kind::other};
}

bool is_folder_link(const fs::path&) {
  // The walker's default options never follow a symbolic link.
  return false;
}

#else

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

fs::path path_of(std::string_view text) {
  return fs::path(widen(text));
}

std::string text_of(const fs::path& path) {
  return narrow(path.native());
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
    case ERROR_FILENAME_EXCED_RANGE:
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

file_facts facts_of(const fs::path& path, std::error_code& error) {
  error.clear();
  // Opened for its attributes only, links and junctions followed, sharing
  // everything, so that no other program is kept from the file meanwhile.
  const handle file{::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (!names_nothing(e)) error.assign(static_cast<int>(e), std::system_category());
    return {};
  }
  if (::GetFileType(file.h) != FILE_TYPE_DISK) return {file_kind::other};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.h, &info)) {
    error.assign(static_cast<int>(::GetLastError()), std::system_category());
    return {};
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {file_kind::directory};
  return {file_kind::regular,
          (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

bool is_folder_link(const fs::path& path) {
  const handle entry{::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr)};
  if (entry.h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(entry.h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return false;
  }
  // Symbolic links and junctions (mount points); other reparse points, such
  // as a cloud service's placeholders, are folders of their own.
  return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

#endif

}  // namespace file_scanner::platform
