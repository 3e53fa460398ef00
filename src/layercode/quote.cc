#include "layercode/quote.h"

#include <cstddef>
#include <vector>

#include "platform/characters.h"

namespace file_scanner::layercode {

namespace {

// A control character or a byte that cannot be printed, as C writes it in a
// string: \n and its like, else three octal digits.
std::string c_escape(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
              static_cast<char>('0' + (c & 7))};
  }
}

// The text cut into what is shown as one: a printable character (one byte
// or several), or one byte that cannot be printed.
struct piece {
  std::string_view text;
  bool printable;
};

std::vector<piece> pieces_of(std::string_view text) {
  std::vector<piece> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = platform::printable_length(text, at);
    pieces.push_back({text.substr(at, n == 0 ? 1 : n), n != 0});
    at += n == 0 ? 1 : n;
  }
  return pieces;
}

}  // namespace

std::string quote(std::string_view text) {
  const platform::quotation_marks marks = platform::argument_quotes();
  std::string q(marks.left);
  for (const piece& p : pieces_of(text)) {
    if (!p.printable) {
      q += c_escape(static_cast<unsigned char>(p.text[0]));
      continue;
    }
    if (p.text == "\\" || p.text == marks.right) q += '\\';
    q += p.text;
  }
  q += marks.right;
  return q;
}

std::string quote_file_name(std::string_view name) {
  const std::vector<piece> pieces = pieces_of(name);
  if (platform::file_names_as_they_are) {
    if (name.empty()) return quote(name);  // else the message would show nothing
    for (const piece& p : pieces) {
      if (!p.printable) return quote(name);
    }
    return std::string(name);
  }
  // A character other than ASCII is one a shell takes as it is, between
  // quotes or not.
  const auto special = [](const piece& p, bool first) {
    if (!p.printable) return true;
    if (p.text.size() > 1) return false;
    const char c = p.text[0];
    return std::string_view(" !\"$&'()*:;<=>?[\\^`|").find(c) != std::string_view::npos ||
           (first && (c == '#' || c == '~'));
  };
  // Characters that stay as they are between double quotes.
  const auto plain_in_double = [](const piece& p, bool first) {
    if (!p.printable) return false;
    if (p.text.size() > 1) return true;
    const char c = p.text[0];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("%+,-./@]_ '").find(c) != std::string_view::npos ||
           (first && (c == '#' || c == '~'));
  };
  bool needs = name.empty(), has_quote = false, all_plain = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    needs = needs || special(pieces[i], i == 0);
    has_quote = has_quote || pieces[i].text == "'";
    all_plain = all_plain && plain_in_double(pieces[i], i == 0);
  }
  if (!needs) return std::string(name);
  if (has_quote && all_plain) {
    std::string q(1, '"');
    q.append(name);
    q.push_back('"');
    return q;
  }
  std::string q = "'";
  bool escaping = false;  // inside $'...'
  for (const piece& p : pieces) {
    if (p.text == "'") {
      q += "'\\''";
      escaping = false;
    } else if (p.printable) {
      if (escaping) q += "''";
      escaping = false;
      q += p.text;
    } else {
      if (!escaping) q += "'$'";
      escaping = true;
      q += c_escape(static_cast<unsigned char>(p.text[0]));
    }
  }
  return q + "'";
}

}  // namespace file_scanner::layercode
