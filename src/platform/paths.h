// Paths as the system's byte strings. Where file names are bytes (POSIX), a
// path is exactly its text's bytes. Where they are wide characters
// (Windows), the text is in the process's narrow code page, which the
// programs' manifest makes UTF-8, and is converted explicitly both ways:
// std::filesystem's own conversions are not the same in the two directions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace file_scanner::platform {

// The path that a text names.
std::filesystem::path path_of(std::string_view text);
// The text of a path, converted back the same way.
std::string text_of(const std::filesystem::path& path);
// The path's text as the standard path inserter writes it: between
// quotation marks, with a backslash before every quotation mark and every
// backslash inside.
std::string quoted_text(const std::filesystem::path& path);

// A path's text as a message shows it: every control character, as a
// backslash and three octal digits per byte, so that a name can neither
// steer the terminal nor break the line. These are the C0 controls (the line
// break among them), DEL, and the C1 controls: U+0080 to U+009F in a UTF-8
// locale, the bytes 0x80 to 0x9F in any other. The rest stays as it is.
std::string shown_text(std::string_view text);

// The characters besides '/' that separate a path's parts here; a file name
// in a message shows them as they are.
#ifdef _WIN32
inline constexpr std::string_view path_separators = "\\:";
#else
inline constexpr std::string_view path_separators = "";
#endif

// True for a link to a folder, a junction included: the walk visits it as an
// entry but does not descend into it.
bool is_folder_link(const std::filesystem::path& path);

#ifdef _WIN32
// Between the narrow code page and wide characters.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

}  // namespace file_scanner::platform
