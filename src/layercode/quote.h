// Names and arguments in layercode's messages, written as coreutils writes
// them in the same locale, so that the messages read as base64's do; every
// message stays one line whatever the text holds.
#pragma once

#include <string>
#include <string_view>

namespace file_scanner::layercode {

// An operand or an option's argument: between the locale's quotation marks,
// with C's escapes for what cannot be printed and a backslash before a
// backslash or the closing mark.
std::string quote(std::string_view text);

// A file name: as it is when a shell would read it back unchanged, else
// quoted so that it would, with $'...' for what cannot be printed. Where
// names are shown as they are, only an empty one or one that cannot be
// printed is quoted, as an argument is.
std::string quote_file_name(std::string_view name);

}  // namespace file_scanner::layercode
