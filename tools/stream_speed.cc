// Times the stream codec alone, with no I/O, on the bytes of standard input:
// for each kernel this build runs, the median over the rounds of encoding
// them (layer 3, in lines of 76, in blocks of 64 KiB as layercode reads)
// and of decoding that code back, in milliseconds. The same source built
// natively and for WebAssembly compares the two; a decode that does not give
// the input back is an error.
//
//   stream_speed [ROUNDS] < FILE      (ROUNDS: 9 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kernel.h"
#include "layers/stream.h"

namespace {

using namespace file_scanner;
using clock_type = std::chrono::steady_clock;

constexpr std::size_t block = 64 * 1024;

// Into `code`, made long enough once and kept from round to round, so that
// the rounds time the codec and not the clearing of fresh memory; gives the
// code's length.
std::size_t encode(const std::string& bytes, std::vector<char>& code, kernel k) {
  const stream::encode_table& table = stream::encode_table_for(3);
  stream::encode_stream state;
  stream::code_lines lines;
  code.resize(std::max(code.size(), stream::line_room(bytes.size(), lines.wrap) + 16));
  char* out = code.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    out = stream::encode_lines(table, state, lines, in + at, std::min(block, bytes.size() - at),
                               out, k);
  }
  out = stream::finish_lines(table, state, lines, out);
  return static_cast<std::size_t>(out - code.data());
}

// The same for decoding the first `size` characters of `code` into `bytes`.
std::size_t decode(const std::vector<char>& code, std::size_t size, std::vector<char>& bytes,
                   kernel k) {
  const stream::decode_table& table = stream::decode_table_for(false);
  stream::decode_carry carry;
  bytes.resize(std::max(bytes.size(), size + 16));
  char* out = bytes.data();
  const auto* in = reinterpret_cast<const unsigned char*>(code.data());
  for (std::size_t at = 0; at < size; at += block) {
    out = stream::decode_chars(table, carry, in + at, std::min(block, size - at), out, k).end;
  }
  out = stream::decode_finish(carry, false, out);
  return static_cast<std::size_t>(out - bytes.data());
}

template <typename Run>
double median_ms(int rounds, Run run) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = clock_type::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (rounds < 1) {
    std::fputs("stream_speed: the rounds must be a number above 0\n", stderr);
    return 2;
  }
  std::string bytes;
  static char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
    bytes.append(buffer, n);
  std::printf("%zu bytes, median of %d rounds\n", bytes.size(), rounds);
  for (const kernel k : available_kernels()) {
    std::vector<char> code, back;
    const std::size_t code_size = encode(bytes, code, k);
    const std::size_t size = decode(code, code_size, back, k);
    if (std::string(back.data(), size) != bytes) {
      std::fprintf(stderr, "stream_speed: %s does not decode its code back\n",
                   std::string(kernel_name(k)).c_str());
      return 1;
    }
    const double encode_ms = median_ms(rounds, [&] { encode(bytes, code, k); });
    const double decode_ms = median_ms(rounds, [&] { decode(code, code_size, back, k); });
    std::printf("%-8s encode %8.2f ms   decode %8.2f ms\n", std::string(kernel_name(k)).c_str(),
                encode_ms, decode_ms);
  }
  return 0;
}
