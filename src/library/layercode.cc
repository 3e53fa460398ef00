// The C interface of include/layercode.h over the stream codec
// (layers/stream.h): the same tables and kernels that layercode runs, with
// the code gathered into the caller's buffer and every failure turned into a
// status. No exception leaves a function here.
#include "layercode.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/kernel.h"
#include "layers/stream.h"

namespace fs = file_scanner::stream;

namespace {

constexpr std::string_view library_version = LAYERCODE_LIBRARY_VERSION;
static_assert(library_version == LAYERCODE_VERSION_STRING,
              "include/layercode.h names another version than the project");

bool bad_buffer(const void* p, std::size_t size) {
  return p == nullptr && size != 0;
}

bool bad_layer(int layer) {
  return layer < 1 || layer > 3;
}

// The room encode_bytes or encode_lines needs for `size` bytes, or 0 when
// it would not fit in a size_t.
std::size_t code_room(std::size_t size, std::size_t wrap) {
  if (size > (SIZE_MAX / 2 - 256) / fs::max_code_per_byte) return 0;
  return wrap == 0 ? size * fs::max_code_per_byte + 64 : fs::line_room(size, wrap);
}

// The room decode_chars needs for `size` characters, decode_finish's
// included.
std::size_t byte_room(std::size_t size) {
  return size > SIZE_MAX - 8 ? 0 : size + 8;
}

// Runs `work`, which reports its own statuses; memory that runs out (the
// codec's only exceptions) is LAYERCODE_NO_MEMORY.
template <typename Work>
layercode_status guarded(Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return LAYERCODE_NO_MEMORY;
  } catch (const std::length_error&) {
    return LAYERCODE_NO_MEMORY;
  } catch (...) {
    return LAYERCODE_NO_MEMORY;
  }
}

// Puts the pieces of a chunk's code one after the other at `out`, where the
// first of them already lies. The pieces that lie in `out` come in rising
// order; each moves down or stays, unless a head before it is longer than
// the room it replaces, when they are all gathered in `spare` first.
std::size_t gather(const fs::code_pieces& code, char* out, std::size_t room, std::string& spare) {
  if (code.count == 0) return 0;
  if (code.count == 1 && code.piece[0].data() == out) return code.piece[0].size();
  const std::less<const char*> before;
  const auto inside = [&](const char* p) { return !before(p, out) && before(p, out + room); };
  bool in_place = true;
  std::size_t at = 0;
  for (std::size_t i = 0; i < code.count; ++i) {
    const std::string_view piece = code.piece[i];
    if (inside(piece.data()) && before(piece.data(), out + at)) in_place = false;
    at += piece.size();
  }
  if (!in_place) {
    spare.clear();
    for (std::size_t i = 0; i < code.count; ++i) spare.append(code.piece[i]);
    std::memcpy(out, spare.data(), spare.size());
    return spare.size();
  }
  at = 0;
  for (std::size_t i = 0; i < code.count; ++i) {
    const std::string_view piece = code.piece[i];
    if (piece.data() != out + at) std::memmove(out + at, piece.data(), piece.size());
    at += piece.size();
  }
  return at;
}

}  // namespace

struct layercode_encoder {
  const fs::encode_table* table;
  std::size_t wrap;
  fs::encode_stream stream;
  fs::code_lines lines;
  std::string scratch;  // the code, when the caller's room is below code_room
  std::string spare;    // pieces gathered out of place

  layercode_encoder(int layer, std::size_t wrap_at)
      : table(&fs::encode_table_for(layer)), wrap(wrap_at), lines{wrap_at == 0 ? 1 : wrap_at, 0} {}

  // Encodes a chunk at `to`, which has code_room for it; returns the length.
  std::size_t encode(const unsigned char* in, std::size_t size, char* to, std::size_t room) {
    if (wrap != 0) {
      return static_cast<std::size_t>(fs::encode_lines(*table, stream, lines, in, size, to) - to);
    }
    fs::code_pieces pieces;
    fs::encode_bytes(*table, stream, in, size, to, pieces);
    return gather(pieces, to, room, spare);
  }

  layercode_status update(const unsigned char* in, std::size_t size, char* out,
                          std::size_t out_size, std::size_t& written) {
    if (size == 0) return LAYERCODE_OK;
    const std::size_t room = code_room(size, wrap);
    if (room == 0) return LAYERCODE_NO_MEMORY;
    const unsigned state = stream.state;
    const std::size_t column = lines.column;
    const auto undo = [&] {
      stream.state = state;
      lines.column = column;
    };
    try {
      if (out_size >= room) {
        written = encode(in, size, out, room);
        return LAYERCODE_OK;
      }
      scratch.resize(room);
      const std::size_t n = encode(in, size, scratch.data(), room);
      if (n > out_size) {
        undo();
        return LAYERCODE_BUFFER_TOO_SMALL;
      }
      if (n != 0) std::memcpy(out, scratch.data(), n);
      written = n;
      return LAYERCODE_OK;
    } catch (...) {
      undo();
      throw;
    }
  }

  layercode_status finish(char* out, std::size_t out_size, std::size_t& written) {
    char end[64];
    std::size_t n;
    if (wrap != 0) {
      fs::code_lines last = lines;
      n = static_cast<std::size_t>(fs::finish_lines(*table, stream, last, end) - end);
    } else {
      const std::string_view code = fs::finish_code(*table, stream);
      std::memcpy(end, code.data(), code.size());
      n = code.size();
    }
    if (n > out_size) return LAYERCODE_BUFFER_TOO_SMALL;
    if (n != 0) std::memcpy(out, end, n);
    written = n;
    stream.state = 0;
    lines.column = 0;
    return LAYERCODE_OK;
  }
};

struct layercode_decoder {
  bool strict;
  const fs::decode_table* table;
  fs::decode_carry carry;
  std::size_t consumed = 0;  // characters of this code decoded so far
  bool failed = false;       // an invalid character was met
  bool fresh = true;         // nothing of this code fed yet
  std::size_t error_position = 0;
  std::string scratch;  // the bytes, when the caller's room is below byte_room

  explicit layercode_decoder(bool strict_rules)
      : strict(strict_rules), table(&fs::decode_table_for(!strict_rules)) {}

  // Where the first character that is not code lies in `in`.
  std::size_t first_invalid(const unsigned char* in, std::size_t size) const {
    std::size_t i = 0;
    while (i < size && (table->single[in[i]].meta & fs::decode_garbage) == 0) ++i;
    return i;
  }

  layercode_status update(const unsigned char* in, std::size_t size, char* out,
                          std::size_t out_size, std::size_t& written) {
    if (fresh) {
      error_position = 0;
      fresh = false;
    }
    if (failed) return LAYERCODE_INVALID_INPUT;
    if (size == 0) return LAYERCODE_OK;
    const std::size_t room = byte_room(size);
    if (room == 0) return LAYERCODE_NO_MEMORY;
    const fs::decode_carry before = carry;
    char* to = out;
    if (out_size < room) {
      scratch.resize(room);
      to = scratch.data();
    }
    const fs::decoded d = fs::decode_chars(*table, carry, in, size, to);
    const auto n = static_cast<std::size_t>(d.end - to);
    if (to != out) {
      if (n > out_size) {
        carry = before;
        return LAYERCODE_BUFFER_TOO_SMALL;
      }
      if (n != 0) std::memcpy(out, to, n);
    }
    written = n;
    if (d.garbage) {
      failed = true;
      error_position = consumed + first_invalid(in, size) + 1;
      return LAYERCODE_INVALID_INPUT;
    }
    consumed += size;
    return LAYERCODE_OK;
  }

  layercode_status finish(char* out, std::size_t out_size, std::size_t& written) {
    // A code with no characters has no fault, whatever the one before had.
    if (fresh) error_position = 0;
    layercode_status status = LAYERCODE_OK;
    if (!failed) {
      fs::decode_carry last = carry;
      char end[16];
      const auto n = static_cast<std::size_t>(fs::decode_finish(last, !strict, end) - end);
      if (n > out_size) return LAYERCODE_BUFFER_TOO_SMALL;
      if (n != 0) std::memcpy(out, end, n);
      written = n;
      if (last.count != 0) {
        status = LAYERCODE_INVALID_INPUT;
        error_position = consumed + 1;
      }
    } else {
      status = LAYERCODE_INVALID_INPUT;
    }
    carry = {};
    consumed = 0;
    failed = false;
    fresh = true;
    return status;
  }
};

extern "C" {

const char* layercode_version(void) {
  return LAYERCODE_LIBRARY_VERSION;
}

int layercode_version_number(void) {
  return LAYERCODE_LIBRARY_VERSION_NUMBER;
}

const char* layercode_status_message(int status) {
  switch (status) {
    case LAYERCODE_OK:
      return "success";
    case LAYERCODE_INVALID_INPUT:
      return "invalid input";
    case LAYERCODE_BUFFER_TOO_SMALL:
      return "output buffer too small";
    case LAYERCODE_NO_MEMORY:
      return "out of memory";
    case LAYERCODE_BAD_ARGUMENT:
      return "bad argument";
    default:
      return "unknown status";
  }
}

const char* layercode_kernel(void) {
  // The kernel table's names are string literals: static, ended by a zero
  // byte, and never destroyed, so the pointer stays good even in a handler
  // that runs at exit.
  return file_scanner::kernel_name(file_scanner::default_kernel()).data();
}

size_t layercode_encode_size(size_t size) {
  return code_room(size, 0);
}

layercode_status layercode_encode(int layer, const void* in, size_t size, char* out,
                                  size_t out_size, size_t* written) {
  if (written != nullptr) *written = 0;
  if (written == nullptr || bad_layer(layer) || bad_buffer(in, size) || bad_buffer(out, out_size)) {
    return LAYERCODE_BAD_ARGUMENT;
  }
  return guarded([&] {
    layercode_encoder encoder(layer, 0);
    const auto* bytes = static_cast<const unsigned char*>(in);
    std::size_t code = 0, end = 0;
    // One chunk: its code into `out` when there is room for the chunk and
    // its end, else into scratch room, from where it fits or does not.
    const std::size_t room = code_room(size, 0);
    if (room == 0) return LAYERCODE_NO_MEMORY;
    if (out_size >= room) {
      if (size != 0) code = encoder.encode(bytes, size, out, room);
      (void)encoder.finish(out + code, out_size - code, end);
      *written = code + end;
      return LAYERCODE_OK;
    }
    encoder.scratch.resize(room);
    if (size != 0) code = encoder.encode(bytes, size, encoder.scratch.data(), room);
    (void)encoder.finish(encoder.scratch.data() + code, room - code, end);
    if (code + end > out_size) return LAYERCODE_BUFFER_TOO_SMALL;
    if (code + end != 0) std::memcpy(out, encoder.scratch.data(), code + end);
    *written = code + end;
    return LAYERCODE_OK;
  });
}

size_t layercode_decode_size(size_t size) {
  return byte_room(size);
}

layercode_status layercode_decode(const char* in, size_t size, int mode, void* out, size_t out_size,
                                  size_t* written, size_t* error_position) {
  if (written != nullptr) *written = 0;
  if (error_position != nullptr) *error_position = 0;
  if (written == nullptr || (mode != LAYERCODE_DEFAULT && mode != LAYERCODE_STRICT) ||
      bad_buffer(in, size) || bad_buffer(out, out_size)) {
    return LAYERCODE_BAD_ARGUMENT;
  }
  return guarded([&] {
    layercode_decoder decoder(mode == LAYERCODE_STRICT);
    auto* bytes = static_cast<char*>(out);
    std::size_t body = 0, end = 0;
    layercode_status status =
        decoder.update(reinterpret_cast<const unsigned char*>(in), size, bytes, out_size, body);
    if (status == LAYERCODE_OK) {
      status = decoder.finish(bytes == nullptr ? nullptr : bytes + body, out_size - body, end);
    }
    if (status == LAYERCODE_BUFFER_TOO_SMALL) return status;
    *written = body + end;
    if (status == LAYERCODE_INVALID_INPUT && error_position != nullptr) {
      *error_position = decoder.error_position;
    }
    return status;
  });
}

layercode_status layercode_encoder_new(layercode_encoder** encoder, int layer, size_t wrap) {
  if (encoder == nullptr) return LAYERCODE_BAD_ARGUMENT;
  *encoder = nullptr;
  if (bad_layer(layer)) return LAYERCODE_BAD_ARGUMENT;
  *encoder = new (std::nothrow) layercode_encoder(layer, wrap);
  return *encoder == nullptr ? LAYERCODE_NO_MEMORY : LAYERCODE_OK;
}

void layercode_encoder_free(layercode_encoder* encoder) {
  delete encoder;
}

size_t layercode_encoder_size(const layercode_encoder* encoder, size_t size) {
  return encoder == nullptr ? 0 : code_room(size, encoder->wrap);
}

layercode_status layercode_encoder_update(layercode_encoder* encoder, const void* in, size_t size,
                                          char* out, size_t out_size, size_t* written) {
  if (written != nullptr) *written = 0;
  if (encoder == nullptr || written == nullptr || bad_buffer(in, size) ||
      bad_buffer(out, out_size)) {
    return LAYERCODE_BAD_ARGUMENT;
  }
  return guarded([&] {
    return encoder->update(static_cast<const unsigned char*>(in), size, out, out_size, *written);
  });
}

layercode_status layercode_encoder_finish(layercode_encoder* encoder, char* out, size_t out_size,
                                          size_t* written) {
  if (written != nullptr) *written = 0;
  if (encoder == nullptr || written == nullptr || bad_buffer(out, out_size)) {
    return LAYERCODE_BAD_ARGUMENT;
  }
  return guarded([&] { return encoder->finish(out, out_size, *written); });
}

layercode_status layercode_decoder_new(layercode_decoder** decoder, int mode) {
  if (decoder == nullptr) return LAYERCODE_BAD_ARGUMENT;
  *decoder = nullptr;
  if (mode != LAYERCODE_DEFAULT && mode != LAYERCODE_STRICT) return LAYERCODE_BAD_ARGUMENT;
  *decoder = new (std::nothrow) layercode_decoder(mode == LAYERCODE_STRICT);
  return *decoder == nullptr ? LAYERCODE_NO_MEMORY : LAYERCODE_OK;
}

void layercode_decoder_free(layercode_decoder* decoder) {
  delete decoder;
}

layercode_status layercode_decoder_update(layercode_decoder* decoder, const char* in, size_t size,
                                          void* out, size_t out_size, size_t* written) {
  if (written != nullptr) *written = 0;
  if (decoder == nullptr || written == nullptr || bad_buffer(in, size) ||
      bad_buffer(out, out_size)) {
    return LAYERCODE_BAD_ARGUMENT;
  }
  return guarded([&] {
    return decoder->update(reinterpret_cast<const unsigned char*>(in), size,
                           static_cast<char*>(out), out_size, *written);
  });
}

layercode_status layercode_decoder_finish(layercode_decoder* decoder, void* out, size_t out_size,
                                          size_t* written) {
  if (written != nullptr) *written = 0;
  if (decoder == nullptr || written == nullptr || bad_buffer(out, out_size)) {
    return LAYERCODE_BAD_ARGUMENT;
  }
  return guarded([&] { return decoder->finish(static_cast<char*>(out), out_size, *written); });
}

size_t layercode_decoder_error_position(const layercode_decoder* decoder) {
  return decoder == nullptr ? 0 : decoder->error_position;
}

}  // extern "C"
