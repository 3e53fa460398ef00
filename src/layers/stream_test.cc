#include "layers/stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bittext/bits.h"
#include "layers/decode.h"
#include "layers/encode.h"

namespace file_scanner::stream {
namespace {

std::string layer_text(std::string_view bytes, int layer) {
  std::string bits;
  append_bits(bytes, bits);
  std::string text = encode_layer1_text(bits);
  if (layer >= 2) text = merge_text(layer2_table, text);
  if (layer >= 3) text = merge_text(layer3_table, text);
  return text;
}

// Encodes `bytes` in chunks of `chunk` bytes.
std::string encode_in_chunks(const encode_table& table, std::string_view bytes, std::size_t chunk) {
  encode_stream stream;
  std::string code;
  std::vector<char> out;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::string_view piece = bytes.substr(at, chunk);
    out.resize(max_code_per_byte * piece.size() + 64);
    code_pieces pieces;
    encode_bytes(table, stream, reinterpret_cast<const unsigned char*>(piece.data()), piece.size(),
                 out.data(), pieces);
    for (std::size_t i = 0; i < pieces.count; ++i) code += pieces.piece[i];
  }
  return code + table.finish[stream.state / 256];
}

// Text whose runs of one byte value make long chains of greedy pairs, mixed
// with random bytes, so that the lanes of a block start inside such chains.
std::string sample(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s;
  while (s.size() < size) {
    const char b = static_cast<char>(random() % 256);
    s.append(random() % 4 == 0 ? 1 + random() % 3000 : 1, b);
  }
  s.resize(size);
  return s;
}

TEST(Stream, EncodesAsTheLayerPassesDoInAnyChunks) {
  for (int layer = 1; layer <= 3; ++layer) {
    const encode_table table = make_encode_table(layer);
    for (std::size_t size : {0u, 1u, 2u, 4095u, 4096u, 4097u, 20000u, 70000u}) {
      const std::string bytes = sample(size, static_cast<unsigned>(size + layer));
      const std::string expected = layer_text(bytes, layer);
      for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, size + 1}) {
        if (chunk == 1 && size > 5000) continue;  // slow and adds nothing
        ASSERT_EQ(encode_in_chunks(table, bytes, chunk), expected)
            << "layer " << layer << ", " << size << " bytes in chunks of " << chunk;
      }
    }
  }
}

TEST(Stream, DecodesEveryLayerAndFlagsGarbageAndUnfinishedBytes) {
  const decode_table strict = make_decode_table(false);
  const decode_table lax = make_decode_table(true);
  const auto decode = [](const decode_table& table, std::string_view code, bool complete,
                         std::size_t chunk, bool& ok) {
    decode_carry carry;
    std::string bytes;
    std::vector<char> out;
    ok = true;
    for (std::size_t at = 0; at < code.size(); at += chunk) {
      const std::string_view piece = code.substr(at, chunk);
      out.resize(piece.size() + 8);
      const char* end =
          decode_chars(table, carry, reinterpret_cast<const unsigned char*>(piece.data()),
                       piece.size(), out.data());
      if (end == nullptr) {
        ok = false;
        return bytes;
      }
      bytes.append(out.data(), static_cast<std::size_t>(end - out.data()));
    }
    out.resize(8);
    char* end = decode_finish(carry, complete, out.data());
    if (end == nullptr) {
      ok = false;
      return bytes;
    }
    return bytes.append(out.data(), static_cast<std::size_t>(end - out.data()));
  };
  const std::string bytes = sample(30000, 5);
  bool ok = false;
  for (int layer = 1; layer <= 3; ++layer) {
    const std::string code = layer_text(bytes, layer);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, code.size()}) {
      EXPECT_EQ(decode(strict, code, false, chunk, ok), bytes) << layer << " / " << chunk;
      EXPECT_TRUE(ok);
    }
    EXPECT_EQ(decode(strict, code.substr(0, 1000) + "\n" + code.substr(1000), false, 77, ok),
              bytes);
    EXPECT_TRUE(ok);
  }
  const std::string hi = layer_text("Hi", 3);
  decode(strict, hi + " ", false, 64, ok);
  EXPECT_FALSE(ok) << "a blank is no code";
  EXPECT_EQ(decode(lax, " " + hi + "\r", false, 64, ok), "Hi");
  EXPECT_TRUE(ok);
  // "5" is two bits: an unfinished byte, an error unless completed.
  decode(strict, "5", false, 64, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(decode(lax, "5", true, 64, ok), pack_text(decode_code("5")));
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace file_scanner::stream
