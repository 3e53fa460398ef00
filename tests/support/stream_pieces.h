// The stream encoder fed one piece after another, as layercode feeds it what
// each read gives, for the tests and fuzz targets that compare its code with
// the codec core's.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/kernel.h"
#include "layers/stream.h"

namespace file_scanner::stream {

// The code of the pieces, in order, as one input, in lines of `wrap`
// characters (0: as encode_bytes gives the code).
std::string encode_pieces(const encode_table& table, std::span<const std::string_view> pieces,
                          std::size_t wrap, kernel k);

}  // namespace file_scanner::stream
