// Paths as the system's byte strings. Where file names are bytes (POSIX), a
// path is exactly its text's bytes. Where they are wide characters
// (Windows), the text is in the process's narrow code page, which the
// programs' manifest makes UTF-8, and is converted explicitly both ways:
// std::filesystem's own conversions are not the same in the two directions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace file_scanner::platform {

// The path that a text names.
std::filesystem::path path_of(std::string_view text);
// The text of a path, converted back the same way.
std::string text_of(const std::filesystem::path& path);
// The path's text as the standard path inserter writes it: between
// quotation marks, with a backslash before every quotation mark and every
// backslash inside.
std::string quoted_text(const std::filesystem::path& path);

enum class file_kind { missing, regular, directory, other };

struct file_facts {
  file_kind kind = file_kind::missing;
  std::uintmax_t size = 0;  // of a regular file
};

// What a path names, links (and junctions) followed, asked of the file
// system now. A path that names nothing, a link whose target is missing, a
// malformed name or an unreachable network name is `missing`; any other
// failure is set in `error`.
file_facts facts_of(const std::filesystem::path& path, std::error_code& error);

// True for a link to a folder, a junction included: the walk visits it as an
// entry but does not descend into it.
bool is_folder_link(const std::filesystem::path& path);

#ifdef _WIN32
// Between the narrow code page and wide characters.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

}  // namespace file_scanner::platform
