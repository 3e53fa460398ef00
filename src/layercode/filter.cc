#include "layercode/filter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "base/kernel.h"
#include "layercode/command_line.h"
#include "layercode/quote.h"
#include "layers/stream.h"
#include "platform/io.h"

namespace file_scanner::layercode {

using namespace file_scanner::stream;

namespace {

constexpr std::string_view program_name = "layercode";
// Input is read in blocks of this size; memory stays a few of them whatever
// the input's size.
constexpr std::size_t block_size = 64 * 1024;

constexpr std::string_view help_text =
    "Usage: layercode [OPTION]... [FILE]\n"
    "Layer-code encode or decode FILE, or standard input, to standard output.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -d, --decode          decode data\n"
    "  -i, --ignore-garbage  when decoding, ignore characters that are not code\n"
    "      --layer=N         encode only up to layer N: 1, 2 or 3 (default 3)\n"
    "  -w, --wrap=COLS       wrap encoded lines after COLS character (default 76).\n"
    "                          Use 0 to disable line wrapping\n"
    "      --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "The code is the one file_scanner shows under \"ENCRYPTED DATA\": layer 1 writes\n"
    "each bit pair as a digit from 2 to 5, layer 2 merges two digit pairs into 6\n"
    "and 7, layer 3 merges two pairs into a and b.\n"
    "\n"
    "When decoding, the input may be a code of any layer; line breaks are ignored.\n"
    "Any other character that is not code is an error, after the bytes decoded\n"
    "before it are written; with --ignore-garbage such characters are dropped. A\n"
    "code whose bits do not fill its last byte is an error either way, after the\n"
    "whole bytes; file_scanner's decrypt prompt completes that byte with zero bits.\n"
    "\nFull documentation: the layercode(1) manual page (man layercode).\n";

// Messages go out as they are, as everything else does: binary on every
// platform.
void say(std::string_view text) {
  (void)platform::write_all(platform::standard_error, text);
}

// In one write, with no allocation: it also says that memory has run out.
void error_line(std::string_view what, int err = 0) {
  if (err != 0) {
    platform::error_line({program_name, ": ", what, ": ", std::strerror(err)});
  } else {
    platform::error_line({program_name, ": ", what});
  }
}

int usage_error(std::string_view what) {
  if (!what.empty()) error_line(what);
  say("Try 'layercode --help' for more information.\n");
  return 1;
}

// Everything to standard output; false with errno set when it fails.
bool write_all(const char* p, std::size_t n) {
  const int error = platform::write_all(platform::standard_output, std::string_view(p, n));
  if (error != 0) errno = error;
  return error == 0;
}

// The pieces, one after the other, to standard output; false with errno set
// when a write fails.
bool write_pieces(const code_pieces& code) {
  const int error =
      platform::write_all(platform::standard_output, std::span(code.piece.data(), code.count));
  if (error != 0) errno = error;
  return error == 0;
}

// Up to `size` bytes from fd; 0 at the end, -1 with errno set on failure.
ssize_t read_some(int fd, unsigned char* p, std::size_t size) {
  const platform::read_result r = platform::read_some(fd, reinterpret_cast<char*>(p), size);
  if (r.error != 0) {
    errno = r.error;
    return -1;
  }
  return static_cast<ssize_t>(r.size);
}

struct input {
  int fd;
  std::string name;
};

// How much a loop reads at once. Into a wide pipe, the encoder reads as much
// as gives about three tenths of the pipe's buffer in code (the code is a
// little over three times as long as its input): a write holds the pipe's
// lock while it copies, and the reader waits for that lock, so a write that
// filled the whole buffer kept the reader idle for all of it, while writes
// much smaller than this wake the reader too often. From a pipe, the decoder
// reads a whole buffer at once. Elsewhere block_size.
struct block_sizes {
  std::size_t encode = block_size;
  std::size_t decode = block_size;
};

block_sizes blocks_for(std::size_t output_pipe, std::size_t input_pipe) {
  constexpr std::size_t page = 4096;
  block_sizes b;
  b.encode = std::max(block_size, output_pipe / 32 * 3 / page * page);
  b.decode = std::max(block_size, input_pipe / page * page);
  return b;
}

enum class outcome { done, read_failed, write_failed, invalid };

outcome run_encoder(const options& o, const input& in, const std::size_t read_size) {
  const encode_table& table = encode_table_for(o.layer);
  auto block = std::make_unique<unsigned char[]>(read_size);
  encode_stream stream;
  if (o.wrap == 0) {  // the pieces as they lie
    auto code = std::make_unique<char[]>(read_size * max_code_per_byte + 64);
    code_pieces pieces;
    for (;;) {
      const ssize_t n = read_some(in.fd, block.get(), read_size);
      if (n < 0) return outcome::read_failed;
      if (n == 0) break;
      encode_bytes(table, stream, block.get(), static_cast<std::size_t>(n), code.get(), pieces);
      if (!write_pieces(pieces)) return outcome::write_failed;
    }
    const std::string_view end = finish_code(table, stream);
    return write_all(end.data(), end.size()) ? outcome::done : outcome::write_failed;
  }
  code_lines lines{o.wrap};
  auto code = std::make_unique<char[]>(line_room(read_size, o.wrap));
  for (;;) {
    const ssize_t n = read_some(in.fd, block.get(), read_size);
    if (n < 0) return outcome::read_failed;
    if (n == 0) break;
    const char* end =
        encode_lines(table, stream, lines, block.get(), static_cast<std::size_t>(n), code.get());
    if (!write_all(code.get(), static_cast<std::size_t>(end - code.get()))) {
      return outcome::write_failed;
    }
  }
  const char* end = finish_lines(table, stream, lines, code.get());
  return write_all(code.get(), static_cast<std::size_t>(end - code.get())) ? outcome::done
                                                                           : outcome::write_failed;
}

outcome run_decoder(const options& o, const input& in, const std::size_t read_size) {
  const decode_table& table = decode_table_for(o.ignore_garbage);
  auto block = std::make_unique<unsigned char[]>(read_size);
  auto bytes = std::make_unique<char[]>(read_size + 8);
  decode_carry carry;
  for (;;) {
    const ssize_t n = read_some(in.fd, block.get(), read_size);
    if (n < 0) return outcome::read_failed;
    if (n == 0) break;
    // Before an error, every whole byte decoded so far is written, as
    // base64 does.
    const decoded d =
        decode_chars(table, carry, block.get(), static_cast<std::size_t>(n), bytes.get());
    if (!write_all(bytes.get(), static_cast<std::size_t>(d.end - bytes.get()))) {
      return outcome::write_failed;
    }
    if (d.garbage) return outcome::invalid;
  }
  // Even when dropping garbage, a code whose bits do not fill its last byte
  // is cut short: the decrypt prompt completes that byte, this does not.
  char* end = decode_finish(carry, false, bytes.get());
  if (!write_all(bytes.get(), static_cast<std::size_t>(end - bytes.get()))) {
    return outcome::write_failed;
  }
  return carry.count == 0 ? outcome::done : outcome::invalid;
}

// COLS as base64 reads it: blanks, a sign and digits. A number too large
// for a line means no line breaks at all, as 0 does; a negative one is
// invalid.
bool parse_wrap(const char* text, std::size_t& wrap) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  constexpr std::uintmax_t largest = INTMAX_MAX;
  std::uintmax_t value = 0;
  bool too_large = false;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const auto digit = static_cast<std::uintmax_t>(*p - '0');
    too_large = too_large || value > (largest - digit) / 10;
    if (!too_large) value = value * 10 + digit;
  }
  if (negative && (too_large || value != 0)) return false;
  wrap = too_large || value > SIZE_MAX ? 0 : static_cast<std::size_t>(value);
  return true;
}

enum { option_layer = 256, option_help, option_version };

// Parses the arguments; a result other than -1 is the exit status to end with.
int parse(int argc, char** argv, options& o) {
  static constexpr long_option long_options[] = {
      {"decode", false, 'd'},       {"ignore-garbage", false, 'i'},
      {"wrap", true, 'w'},          {"layer", true, option_layer},
      {"help", false, option_help}, {"version", false, option_version},
  };
  command_line line(std::span(argv + 1, argc > 0 ? argc - 1 : 0), "diw:", long_options);
  int status = -1;
  for (std::optional<parsed_option> next; status < 0 && (next = line.next());) {
    const std::string optarg(next->argument);
    switch (next->key) {
      case 'd':
        o.decode = true;
        break;
      case 'i':
        o.ignore_garbage = true;
        break;
      case 'w':
        if (!parse_wrap(optarg.c_str(), o.wrap)) {  // one line, as base64's
          error_line("invalid wrap size: " + quote(optarg));
          status = 1;
        }
        break;
      case option_layer: {
        const std::string_view n = optarg;
        if (n != "1" && n != "2" && n != "3") {
          status = usage_error("invalid layer: " + quote(n) + " (1, 2 or 3)");
        } else {
          o.layer = n[0] - '0';
        }
        break;
      }
      case option_help:
      case option_version: {
        const std::string_view text = next->key == option_help
                                          ? help_text
                                          : "layercode (file_scanner) " LAYERCODE_VERSION "\n";
        const int error = platform::write_all(platform::standard_output, text);
        status = error == 0 ? 0 : 1;
        if (error != 0) error_line("write error", error);
        break;
      }
      default:
        status = usage_error(line.error());
        break;
    }
  }
  const std::vector<std::string_view>& operands = line.operands();
  if (status < 0 && !operands.empty()) o.file = operands[0];
  if (status < 0 && operands.size() > 1) {
    status = usage_error("extra operand " + quote(operands[1]));
  }
  return status;
}

int run(int argc, char** argv) {
  options o;
  if (const int status = parse(argc, argv, o); status >= 0) return status;

  input in{platform::standard_input, o.file};
  platform::file named;
  if (o.file != "-") {
    if (const int error = platform::open_input(o.file, named)) {
      error_line(quote_file_name(o.file), error);
      return 1;
    }
    in.fd = named.fd();
  }
  // Output appended to the input would be read again, and again, until the
  // disk is full. A file opened as descriptor 1 is no output: standard output
  // was closed, and the writes say so.
  if (in.fd != platform::standard_output &&
      platform::same_regular_file(in.fd, platform::standard_output) &&
      platform::regular_bytes_left(in.fd).value_or(0) > 0) {
    error_line(quote_file_name(in.name) + ": input file is output file");
    return 1;
  }
  // Pipes as wide as the system lets them be: the reader of a filter's
  // output, or the writer of its input, then wakes it far less often.
  const std::size_t output_pipe = platform::widen_pipe(platform::standard_output);
  const std::size_t input_pipe = platform::widen_pipe(in.fd);
  const block_sizes blocks = blocks_for(output_pipe, input_pipe);
  const outcome result =
      o.decode ? run_decoder(o, in, blocks.decode) : run_encoder(o, in, blocks.encode);
  const int err = errno;
  (void)named.close();
  switch (result) {
    case outcome::done:
      return 0;
    case outcome::read_failed:
      error_line(quote_file_name(in.name), err);
      return 1;
    case outcome::write_failed:
      error_line("write error", err);
      return 1;
    case outcome::invalid:
      error_line("invalid input");
      return 1;
  }
  return 1;
}

}  // namespace

int run_layercode(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    error_line("memory exhausted");
  } catch (const std::exception& e) {
    error_line(e.what());
  }
  return 1;
}

}  // namespace file_scanner::layercode
