// Lengthening a text by characters that are written at once, without first
// clearing them: a pass that knows a bound on its output gets room for that
// many characters, writes what it makes straight into it, and the text ends
// after what was written. std::string::resize would fill the room with zeros
// first, one needless write of the whole output.
//
//   way         how the room is made               where
//   in place    resize_and_overwrite (C++23), or   libstdc++ (GCC 12 has no
//               the library's own length setter    resize_and_overwrite in C++20)
//   portable    resize (zero-filled), then cut     any other library (libc++)
//               back to what was written
//
// Both give the same text; the portable way only costs the clearing. A build
// may take the portable way everywhere (FILE_SCANNER_PORTABLE_GROWTH), and
// append_written<text_growth::portable> takes it for one call; asking for
// in_place where the library has no way to it gives the portable way.
#pragma once

#include <cstddef>
#include <string>

namespace file_scanner {

enum class text_growth { in_place, portable };

namespace grow_detail {

#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
inline constexpr bool can_set_length = true;
#else
inline constexpr bool can_set_length = false;
#endif
#ifdef __cpp_lib_string_resize_and_overwrite
inline constexpr bool can_overwrite = true;
#else
inline constexpr bool can_overwrite = false;
#endif
inline constexpr bool in_place_available = can_overwrite || can_set_length;

// Sets the length of `text` to n, within its capacity, keeping its
// characters as they are and ending it with the zero character. Defined only
// where can_set_length holds.
void set_length(std::string& text, std::size_t n);

}  // namespace grow_detail

// The way this build takes by default.
#ifdef FILE_SCANNER_PORTABLE_GROWTH
inline constexpr text_growth default_growth = text_growth::portable;
#else
inline constexpr text_growth default_growth =
    grow_detail::in_place_available ? text_growth::in_place : text_growth::portable;
#endif

// Makes room in `text` for `most` more characters, calls write(p) with p the
// end of the text, and lengthens the text by the count that write returns
// (at most `most`; write stores nothing past p + most). The room grows
// geometrically, so a text built in many appends is still built in amortised
// linear time.
template <text_growth Way = default_growth, typename Write>
void append_written(std::string& text, std::size_t most, Write write) {
  const std::size_t old = text.size();
  if (text.capacity() - old < most) {
    const std::size_t doubled = 2 * text.capacity();
    text.reserve(old + most > doubled ? old + most : doubled);
  }
  if constexpr (Way == text_growth::portable || !grow_detail::in_place_available) {
    text.resize(old + most);
    const std::size_t written = write(text.data() + old);
    text.resize(old + written);
  } else {
#ifdef __cpp_lib_string_resize_and_overwrite
    text.resize_and_overwrite(old + most,
                              [&](char* p, std::size_t) { return old + write(p + old); });
#else
    const std::size_t written = write(text.data() + old);
    grow_detail::set_length(text, old + written);
#endif
  }
}

}  // namespace file_scanner
