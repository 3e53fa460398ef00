// The C library on arbitrary input: the first bytes choose a layer, a line
// width, a decoding mode and the sizes of the chunks; the rest is fed as a
// code to decode and as bytes to encode. A decoder fed in chunks, in rooms
// of exactly layercode_decode_size or of less, gives what one call gives,
// with the same status and fault position; an encoder so fed gives the code
// of one call, in lines when asked, and that code decodes to the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "layercode.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Sizes of the chunks, taken from `cuts` in turn (each 0 to 255, and 0 is
// a chunk of nothing), then the rest at once.
struct chunks {
  const std::uint8_t* cuts;
  std::size_t count;
  std::size_t next = 0;
  std::size_t take(std::size_t left) {
    if (next == count) return left;
    const std::size_t n = cuts[next++];
    return n < left ? n : left;
  }
};

// Calls `step` with growing rooms from `room` on while it finds the room too
// small; the status it ends with.
template <typename Step>
layercode_status with_room(std::size_t room, bool tight, Step step) {
  std::size_t r = tight ? 0 : room;
  for (;;) {
    const layercode_status s = step(r);
    if (s != LAYERCODE_BUFFER_TOO_SMALL) return s;
    require(r < room);  // the size function's room is always enough
    ++r;
  }
}

struct decoded {
  layercode_status status;
  std::string bytes;
  std::size_t position;
};

decoded decode_in_chunks(const char* code, std::size_t size, int mode, chunks cuts, bool tight) {
  layercode_decoder* decoder = nullptr;
  require(layercode_decoder_new(&decoder, mode) == LAYERCODE_OK);
  decoded d{LAYERCODE_OK, {}, 0};
  std::size_t at = 0;
  while (at < size && d.status == LAYERCODE_OK) {
    const std::size_t n = cuts.take(size - at);
    std::vector<char> out(layercode_decode_size(n) + 1);
    std::size_t written = 0;
    d.status = with_room(layercode_decode_size(n), tight, [&](std::size_t room) {
      return layercode_decoder_update(decoder, code + at, n, out.data(), room, &written);
    });
    d.bytes.append(out.data(), written);
    at += n;
  }
  std::vector<char> out(layercode_decode_size(0));
  std::size_t written = 0;
  const layercode_status end = with_room(out.size(), tight, [&](std::size_t room) {
    return layercode_decoder_finish(decoder, out.data(), room, &written);
  });
  d.bytes.append(out.data(), written);
  if (d.status == LAYERCODE_OK) {
    d.status = end;
  } else {
    require(end == LAYERCODE_INVALID_INPUT && written == 0);
  }
  d.position = layercode_decoder_error_position(decoder);
  layercode_decoder_free(decoder);
  return d;
}

std::string encode_in_chunks(int layer, std::size_t wrap, const std::uint8_t* in, std::size_t size,
                             chunks cuts, bool tight) {
  layercode_encoder* encoder = nullptr;
  require(layercode_encoder_new(&encoder, layer, wrap) == LAYERCODE_OK);
  std::string code;
  std::size_t at = 0;
  do {
    const std::size_t n = cuts.take(size - at);
    const std::size_t room = layercode_encoder_size(encoder, n);
    std::vector<char> out(room);
    std::size_t written = 0;
    require(with_room(room, tight, [&](std::size_t r) {
              return layercode_encoder_update(encoder, in + at, n, out.data(), r, &written);
            }) == LAYERCODE_OK);
    code.append(out.data(), written);
    at += n;
  } while (at < size);
  const std::size_t room = layercode_encoder_size(encoder, 0);
  std::vector<char> out(room);
  std::size_t written = 0;
  require(with_room(room, tight, [&](std::size_t r) {
            return layercode_encoder_finish(encoder, out.data(), r, &written);
          }) == LAYERCODE_OK);
  code.append(out.data(), written);
  layercode_encoder_free(encoder);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int layer = data[0] % 3 + 1;
  const std::size_t wrap = data[1] % 4 == 0 ? 0 : data[1] / 4;
  const int mode = data[2] & 1 ? LAYERCODE_STRICT : LAYERCODE_DEFAULT;
  const bool tight = (data[2] & 2) != 0;
  const std::size_t cut_count = data[2] >> 4;
  if (size < 3 + cut_count) return 0;
  const chunks cuts{data + 3, cut_count};
  const std::uint8_t* body = data + 3 + cut_count;
  const std::size_t body_size = size - 3 - cut_count;
  const char* code = reinterpret_cast<const char*>(body);

  // Decoding: one call, then in chunks.
  std::vector<char> out(layercode_decode_size(body_size));
  std::size_t written = 0, position = 0;
  const layercode_status status =
      layercode_decode(code, body_size, mode, out.data(), out.size(), &written, &position);
  require(status == LAYERCODE_OK ||
          (mode == LAYERCODE_STRICT && status == LAYERCODE_INVALID_INPUT));
  require(written <= body_size + 1 && (status == LAYERCODE_OK) == (position == 0));
  const decoded d = decode_in_chunks(code, body_size, mode, cuts, tight);
  require(d.status == status && d.position == position);
  require(d.bytes == std::string(out.data(), written));

  // Encoding: one call, then in chunks, then back.
  std::vector<char> whole(layercode_encode_size(body_size));
  std::size_t length = 0;
  require(layercode_encode(layer, body, body_size, whole.data(), whole.size(), &length) ==
          LAYERCODE_OK);
  const std::string one(whole.data(), length);
  const std::string lines = encode_in_chunks(layer, wrap, body, body_size, cuts, tight);
  std::string unwrapped;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != '\n') {
      unwrapped += lines[i];
    } else {
      require(wrap != 0 && (i + 1 == lines.size() || i % (wrap + 1) == wrap));
    }
  }
  require(unwrapped == one);
  require(wrap == 0 || lines.empty() || lines.back() == '\n');
  const decoded back = decode_in_chunks(lines.data(), lines.size(), LAYERCODE_STRICT, cuts, tight);
  require(back.status == LAYERCODE_OK && back.bytes == std::string(code, body_size));
  return 0;
}
