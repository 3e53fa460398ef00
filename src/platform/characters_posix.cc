#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "platform/characters.h"

namespace file_scanner::platform {

void use_locale_characters() {
  (void)std::setlocale(LC_CTYPE, "");
}

std::size_t printable_length(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return c >= 0x20 && c < 0x7f ? 1 : 0;
  // A locale of one byte a character says itself what its upper half
  // prints; the C locale prints none of it.
  if (MB_CUR_MAX == 1) return std::isprint(c) ? 1 : 0;
  std::mbstate_t state{};
  wchar_t w = 0;
  const std::size_t left = text.size() - at;
  const std::size_t n = std::mbrtowc(&w, text.data() + at, left, &state);
  if (n == 0 || n > left) return 0;  // a NUL, an invalid or an incomplete sequence
  return std::iswprint(static_cast<wint_t>(w)) ? n : 0;
}

bool utf8_locale() {
  static const bool utf8 = [] {
    // Asked of a locale of its own, so that the process's stays as it is.
    const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return false;
    const bool is = std::strcmp(::nl_langinfo_l(CODESET, user), "UTF-8") == 0;
    ::freelocale(user);
    return is;
  }();
  return utf8;
}

quotation_marks argument_quotes() {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return {"\u2018", "\u2019"};
  return {"'", "'"};
}

}  // namespace file_scanner::platform
