// Lengthening a text by characters that are written at once, without first
// clearing them: a pass that knows a bound on its output gets room for that
// many characters, writes what it makes straight into it, and the text ends
// after what was written. std::string::resize would fill the room with zeros
// first, one needless write of the whole output.
#pragma once

#include <cstddef>
#include <string>

namespace file_scanner {

// Sets the length of `text` to n, within its capacity, keeping its
// characters as they are and ending it with the zero character.
void set_text_length(std::string& text, std::size_t n);

// Makes room in `text` for `most` more characters, calls write(p) with p the
// end of the text, and lengthens the text by the count that write returns
// (at most `most`). The room grows geometrically, so a text built in many
// appends is still built in amortised linear time.
template <typename Write>
void append_written(std::string& text, std::size_t most, Write write) {
  const std::size_t old = text.size();
  if (text.capacity() - old < most) {
    const std::size_t doubled = 2 * text.capacity();
    text.reserve(old + most > doubled ? old + most : doubled);
  }
#ifdef __cpp_lib_string_resize_and_overwrite
  text.resize_and_overwrite(old + most, [&](char* p, std::size_t) { return old + write(p + old); });
#else
  const std::size_t written = write(text.data() + old);
  set_text_length(text, old + written);
#endif
}

}  // namespace file_scanner
