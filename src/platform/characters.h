// Characters as the user's locale reads them, for the messages that show a
// name or an argument: what can be shown as it is, and which quotation marks
// go around an argument. The C locale prints ASCII alone; a UTF-8 locale
// prints every printable character, as coreutils does in either.
#pragma once

#include <cstddef>
#include <string_view>

namespace file_scanner::platform {

// Takes the character classes from the environment (LC_ALL, LC_CTYPE,
// LANG), as the user's other programs do. Only the classes: every message
// stays in English, as its fixed texts are.
void use_locale_characters();

// The length in bytes of the printable character that starts `text` at
// `at`, or 0 when what starts there cannot be printed: a control character,
// a byte that begins no character, a sequence cut short.
std::size_t printable_length(std::string_view text, std::size_t at);

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) writes characters in
// UTF-8, whether or not use_locale_characters has been called.
bool utf8_locale();

// The marks around an argument in a message: ‘ and ’ in a UTF-8 locale,
// else apostrophes.
struct quotation_marks {
  std::string_view left;
  std::string_view right;
};
quotation_marks argument_quotes();

// Windows shows a file name as it is: no shell reads it back there, and no
// Windows name holds a control character.
#ifdef _WIN32
inline constexpr bool file_names_as_they_are = true;
#else
inline constexpr bool file_names_as_they_are = false;
#endif

}  // namespace file_scanner::platform
