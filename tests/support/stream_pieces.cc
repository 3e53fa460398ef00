/*
 * Encodes a text handed over in pieces and joins the results into one string, with or without line
 * wrapping.
 */
#include "support/stream_pieces.h"

#include <vector>

namespace file_scanner::stream {

std::string encode_pieces(const encode_table& table, std::span<const std::string_view> pieces,
                          std::size_t wrap, kernel k) {
  // One state serves all the pieces and the finishing call, so it must not be made anew for each
  // piece.
  encode_stream stream;
  code_lines lines{wrap};
  std::string code;
  std::vector<char> out;
  for (const std::string_view piece : pieces) {
    const auto* in = reinterpret_cast<const unsigned char*>(piece.data());
    // A wrap of 0 means no line breaks: the code comes back as a list of pieces, which are copied
    // before out is reused.
    if (wrap == 0) {
      out.resize(max_code_per_byte * piece.size() + 64);
      code_pieces written;
      encode_bytes(table, stream, in, piece.size(), out.data(), written, k);
      for (std::size_t i = 0; i < written.count; ++i) code += written.piece[i];
    } else {
      out.resize(line_room(piece.size(), wrap));
      const char* end = encode_lines(table, stream, lines, in, piece.size(), out.data(), k);
      code.append(out.data(), static_cast<std::size_t>(end - out.data()));
    }
  }
  if (wrap == 0) return code + std::string(finish_code(table, stream));
  out.resize(16);
  const char* end = finish_lines(table, stream, lines, out.data());
  return code.append(out.data(), static_cast<std::size_t>(end - out.data()));
}

}  // namespace file_scanner::stream
