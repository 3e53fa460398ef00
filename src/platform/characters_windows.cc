#include "platform/characters.h"

namespace file_scanner::platform {

// The programs' manifest makes the narrow code page UTF-8 whatever the
// user's settings: there is nothing to take from the environment.
void use_locale_characters() {}

// Any character of well-formed UTF-8 but a control one (C0, DEL, C1).
std::size_t printable_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return c >= 0x20 && c < 0x7f ? 1 : 0;
  std::size_t n = 0;
  char32_t code = 0, least = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, code = c & 0x1f, least = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, code = c & 0x0f, least = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, code = c & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3f);
  }
  const bool valid = code >= least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
  return valid && code >= 0xa0 ? n : 0;
}

// The narrow code page is UTF-8 (see use_locale_characters).
bool utf8_locale() {
  return true;
}

// A console shows the code page it was set to, which need not be UTF-8.
quotation_marks argument_quotes() {
  return {"'", "'"};
}

}  // namespace file_scanner::platform
