// The bit text kernels, for bits.cc. Expansion writes exactly 8 characters per
// byte; packing reads 8 characters per byte written. Each returns the count
// of input it took: a vector kernel leaves a tail shorter than its width.
#pragma once

#include <cstddef>

#include "base/target.h"

namespace file_scanner::bits_detail {

#if FILE_SCANNER_X86
std::size_t expand_ssse3(const unsigned char* bytes, std::size_t n, char* out);
std::size_t expand_avx2(const unsigned char* bytes, std::size_t n, char* out);
std::size_t pack_ssse3(const char* bits, std::size_t whole_bytes, char* out);
std::size_t pack_avx2(const char* bits, std::size_t whole_bytes, char* out);
#endif
#if FILE_SCANNER_NEON
std::size_t expand_neon(const unsigned char* bytes, std::size_t n, char* out);
std::size_t pack_neon(const char* bits, std::size_t whole_bytes, char* out);
#endif

}  // namespace file_scanner::bits_detail
