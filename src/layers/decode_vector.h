// The decoder's kernels, for decode.cc: each decodes [p, end) into out and
// returns the count of bit characters written, writing no further than
// max_bits_per_code_char characters per code character from out.
#pragma once

#include <cstddef>

#include "base/target.h"

namespace file_scanner::decode_detail {

std::size_t decode_lookup(const unsigned char* p, const unsigned char* end, char* out);
#if FILE_SCANNER_X86
std::size_t decode_ssse3(const unsigned char* p, const unsigned char* end, char* out);
std::size_t decode_avx2(const unsigned char* p, const unsigned char* end, char* out);
#endif
#if FILE_SCANNER_NEON
std::size_t decode_neon(const unsigned char* p, const unsigned char* end, char* out);
#endif

}  // namespace file_scanner::decode_detail
