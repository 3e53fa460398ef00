#include "platform/paths.h"

#include "platform/characters.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace file_scanner::platform {

namespace fs = std::filesystem;

std::string shown_text(std::string_view text) {
  const bool utf8 = utf8_locale();
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](unsigned char c) {
    shown += {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
              static_cast<char>('0' + (c & 7))};
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7f || (!utf8 && c >= 0x80 && c <= 0x9f)) {
      escape(c);
    } else if (utf8 && c == 0xc2 && at + 1 < text.size() &&
               static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
      escape(c);
      escape(static_cast<unsigned char>(text[++at]));
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  return shown;
}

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

bool is_folder_link(const fs::path& path) {
  // The attributes of the entry itself, its link not followed.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  WIN32_FIND_DATAW entry{};
  const HANDLE found = ::FindFirstFileW(path.c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) return true;
  ::FindClose(found);
  // The reparse tag: symbolic links and junctions (mount points). Wine shows
  // a Unix symbolic link to a folder as a reparse point without a tag. Other
  // reparse points, such as a cloud service's placeholders, are folders of
  // their own.
  const DWORD tag = entry.dwReserved0;
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0;
}

#endif

}  // namespace file_scanner::platform
