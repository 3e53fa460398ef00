// The codec as a WebAssembly module's exports, for codec.js. The script copies
// input into one fixed buffer of the module's memory, calls a step, and copies
// the result out of another: memory never grows after start-up, whatever the
// input's size, and the code of a chunk is read where the encoder left it,
// piece by piece, with no copy inside the module.
#include <cstddef>
#include <cstdint>
#include <new>

#include "layers/stream.h"

// A function the module exports, by the name the script calls.
#define FILE_SCANNER_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

using namespace file_scanner::stream;

// Bytes of input per encoding step; the code of one step, with the encoder's
// heads, needs about twelve times as much room, which stays in the cache.
constexpr std::size_t encode_chunk = 128 * 1024;
// Characters of code per decoding step.
constexpr std::size_t decode_chunk = 512 * 1024;
constexpr std::size_t in_room = decode_chunk > encode_chunk ? decode_chunk : encode_chunk;
constexpr std::size_t out_room = encode_chunk * max_code_per_byte + 64;

alignas(64) unsigned char in_buffer[in_room];
alignas(64) char out_buffer[out_room];

// Where the code of the last encoding step lies: offset and length of each
// piece, in order.
std::uint32_t pieces[2 * 2 * encode_lanes];

struct encoder {
  const encode_table* table = nullptr;
  encode_stream stream;
};
encoder* enc = nullptr;

struct decoder {
  const decode_table* table = nullptr;
  decode_carry carry;
  bool strict = false;
};
decoder dec;

std::uint32_t address(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

std::uint32_t record(const code_pieces& code) {
  for (std::size_t i = 0; i < code.count; ++i) {
    pieces[2 * i] = address(code.piece[i].data());
    pieces[2 * i + 1] = static_cast<std::uint32_t>(code.piece[i].size());
  }
  return static_cast<std::uint32_t>(code.count);
}

}  // namespace

FILE_SCANNER_EXPORT(in_buffer) std::uint32_t in_buffer_at() {
  return address(in_buffer);
}
FILE_SCANNER_EXPORT(out_buffer) std::uint32_t out_buffer_at() {
  return address(out_buffer);
}
FILE_SCANNER_EXPORT(pieces) std::uint32_t pieces_at() {
  return address(pieces);
}
FILE_SCANNER_EXPORT(encode_chunk) std::uint32_t encode_chunk_size() {
  return encode_chunk;
}
FILE_SCANNER_EXPORT(decode_chunk) std::uint32_t decode_chunk_size() {
  return decode_chunk;
}

// Starts an encoding of layer 1, 2 or 3; 0 for another layer, or when the
// encoder's room cannot be had.
FILE_SCANNER_EXPORT(encode_start) std::uint32_t encode_start(std::int32_t layer) {
  if (layer < 1 || layer > 3) return 0;
  if (enc == nullptr) {
    enc = new (std::nothrow) encoder;
    if (enc == nullptr) return 0;
    // The room for the heads of the longest step, taken once: memory then
    // stays as it is.
    constexpr std::size_t last_lane = encode_chunk / encode_lanes + encode_lanes;
    enc->stream.heads.resize(encode_lanes * (last_lane * max_code_per_byte + 8));
  }
  enc->table = &encode_table_for(layer);
  enc->stream.state = 0;
  return 1;
}

// Encodes `size` bytes (at most encode_chunk) from the input buffer; returns
// how many pieces of code `pieces` now names.
FILE_SCANNER_EXPORT(encode_step) std::uint32_t encode_step(std::uint32_t size) {
  if (enc == nullptr || enc->table == nullptr || size > encode_chunk) return 0;
  code_pieces code;
  encode_bytes(*enc->table, enc->stream, in_buffer, size, out_buffer, code);
  return record(code);
}

// What the encoder's carries give at the end: one piece, or none.
FILE_SCANNER_EXPORT(encode_finish) std::uint32_t encode_finish() {
  if (enc == nullptr || enc->table == nullptr) return 0;
  const std::string_view end = finish_code(*enc->table, enc->stream);
  enc->table = nullptr;
  code_pieces code;
  if (!end.empty()) code.piece[code.count++] = end;
  return record(code);
}

// Starts a decoding: strict stops at the first character that is not code
// (line breaks aside); otherwise such characters are dropped.
FILE_SCANNER_EXPORT(decode_start) void decode_start(std::int32_t strict) {
  dec.strict = strict != 0;
  dec.table = &decode_table_for(!dec.strict);
  dec.carry = {};
}

// Decodes `size` characters (at most decode_chunk) from the input buffer into
// the output buffer; returns the number of bytes written. After a character
// that is not code, `decode_stopped` tells where it stands.
FILE_SCANNER_EXPORT(decode_step) std::uint32_t decode_step(std::uint32_t size) {
  if (dec.table == nullptr || size > decode_chunk) return 0;
  const decoded d = decode_chars(*dec.table, dec.carry, in_buffer, size, out_buffer);
  return static_cast<std::uint32_t>(d.end - out_buffer);
}

// The index in the last step's input of the first character that is not
// code, or -1 when there is none.
FILE_SCANNER_EXPORT(decode_stopped) std::int32_t decode_stopped(std::uint32_t size) {
  if (dec.table == nullptr || size > decode_chunk) return -1;
  const decode_table& strict = decode_table_for(false);
  for (std::uint32_t i = 0; i < size; ++i) {
    if ((strict.single[in_buffer[i]].meta & decode_garbage) != 0)
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Writes the last whole bytes into the output buffer and returns how many.
// Without strict, a byte the code leaves short of bits is completed with zero
// bits; with it, `decode_left_bits` then tells how many bits were left over.
FILE_SCANNER_EXPORT(decode_finish) std::uint32_t decode_end() {
  if (dec.table == nullptr) return 0;
  char* end = decode_finish(dec.carry, !dec.strict, out_buffer);
  return static_cast<std::uint32_t>(end - out_buffer);
}
FILE_SCANNER_EXPORT(decode_left_bits) std::uint32_t decode_left_bits() {
  return dec.carry.count;
}
