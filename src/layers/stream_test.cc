#include "layers/stream.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/kernel.h"
#include "bittext/bits.h"
#include "layers/decode.h"
#include "layers/encode.h"
#include "support/same_text.h"
#include "support/stream_pieces.h"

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
std::string encode_in_chunks(const encode_table& table, std::string_view bytes, std::size_t chunk,
                             kernel k) {
  encode_stream stream;
  std::string code;
  std::vector<char> out;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::string_view piece = bytes.substr(at, chunk);
    out.resize(max_code_per_byte * piece.size() + 64);
    code_pieces pieces;
    encode_bytes(table, stream, reinterpret_cast<const unsigned char*>(piece.data()), piece.size(),
                 out.data(), pieces, k);
    for (std::size_t i = 0; i < pieces.count; ++i) code += pieces.piece[i];
  }
  return code + std::string(finish_code(table, stream));
}

// What a decoding gives: the bytes written, whether it met garbage, and the
// bits of an unfinished last byte.
struct decoding {
  std::string bytes;
  bool garbage = false;
  unsigned left = 0;
};

// Decodes `code` in chunks of `chunk` characters, as layercode does: it stops
// at garbage, and the last byte is completed only when `complete`.
decoding decode_in_chunks(const decode_table& table, std::string_view code, std::size_t chunk,
                          kernel k, bool complete = false) {
  decode_carry carry;
  decoding d;
  std::vector<char> out;
  for (std::size_t at = 0; at < code.size(); at += chunk) {
    const std::string_view piece = code.substr(at, chunk);
    out.resize(piece.size() + 8);
    const decoded r =
        decode_chars(table, carry, reinterpret_cast<const unsigned char*>(piece.data()),
                     piece.size(), out.data(), k);
    d.bytes.append(out.data(), static_cast<std::size_t>(r.end - out.data()));
    if (r.garbage) {
      d.garbage = true;
      return d;
    }
  }
  out.resize(8);
  const char* end = decode_finish(carry, complete, out.data());
  d.bytes.append(out.data(), static_cast<std::size_t>(end - out.data()));
  d.left = carry.count;
  return d;
}

// A code of `size` characters drawn at random from `alphabet`.
std::string random_code(std::size_t size, unsigned seed, std::string_view alphabet = "234567ab") {
  std::mt19937 random(seed);
  std::string code;
  while (code.size() < size) code += alphabet[random() % alphabet.size()];
  return code;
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

TEST(Stream, EncodesAsTheLayerPassesDoInAnyChunksOnEveryKernel) {
  for (const kernel k : available_kernels()) {
    for (int layer = 1; layer <= 3; ++layer) {
      const encode_table& table = encode_table_for(layer);
      for (std::size_t size : {0u, 1u, 2u, 4095u, 4096u, 4097u, 20000u, 70000u}) {
        const std::string bytes = sample(size, static_cast<unsigned>(size + layer));
        const std::string expected = layer_text(bytes, layer);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, size + 1}) {
          if (chunk == 1 && size > 5000) continue;  // slow and adds nothing
          ASSERT_TRUE(
              file_scanner::testing::same_text(encode_in_chunks(table, bytes, chunk, k), expected))
              << kernel_name(k) << ", layer " << layer << ", " << size << " bytes in chunks of "
              << chunk;
        }
      }
    }
  }
}

// Encodes `bytes` in chunks of the sizes given, over and over, as lines of
// `wrap` characters (0: as encode_bytes gives the code).
std::string encode_in_pieces(const encode_table& table, std::string_view bytes,
                             const std::vector<std::size_t>& chunks, std::size_t wrap, kernel k) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0, i = 0; at < bytes.size(); at += chunks[i++ % chunks.size()]) {
    pieces.push_back(bytes.substr(at, chunks[i % chunks.size()]));
  }
  return encode_pieces(table, pieces, wrap, k);
}

// Lines of `wrap` characters, each ended, as layercode writes them.
std::string in_lines(std::string_view code, std::size_t wrap) {
  std::string lines;
  for (std::size_t at = 0; at < code.size(); at += wrap) {
    lines.append(code.substr(at, wrap)).push_back('\n');
  }
  return lines;
}

TEST(Stream, EncodesChunksOfEverySizeAroundTheVectorBlocks) {
  // Vector kernels take a chunk in blocks of 32 or 64 bytes (16 for simd128
  // and neon; simd128 four to a turn of its loop) and runs of blocks, with
  // a shorter block at its end. Chunks of each size
  // from the smallest they take to a few runs, from whatever state the chunk
  // before leaves.
  std::mt19937 random(11);
  for (int layer = 1; layer <= 3; ++layer) {
    const encode_table& table = encode_table_for(layer);
    for (std::size_t size = 60; size <= 700; ++size) {
      const std::string bytes = sample(3 * size + 5, static_cast<unsigned>(size));
      const std::string expected = layer_text(bytes, layer);
      const std::vector<std::size_t> chunks = {1 + random() % 3, size};
      for (const kernel k : available_kernels()) {
        ASSERT_TRUE(file_scanner::testing::same_text(encode_in_pieces(table, bytes, chunks, 0, k),
                                                     expected))
            << kernel_name(k) << ", layer " << layer << ", chunks of " << size;
      }
    }
  }
}

TEST(Stream, EncodesLinesOfAnyWidthAsTheCodeCutIntoLines) {
  std::mt19937 random(12);
  for (int layer = 1; layer <= 3; ++layer) {
    const encode_table& table = encode_table_for(layer);
    const std::string bytes = sample(40000, static_cast<unsigned>(layer));
    const std::string code = layer_text(bytes, layer);
    for (const std::size_t wrap :
         {1u, 7u, 8u, 31u, 32u, 33u, 63u, 64u, 65u, 75u, 76u, 77u, 128u, 1024u, 1025u, 100000u}) {
      std::vector<std::size_t> chunks;
      for (int i = 0; i < 20; ++i) chunks.push_back(1 + random() % (i % 2 == 0 ? 100 : 8000));
      const std::string expected = in_lines(code, wrap);
      for (const kernel k : available_kernels()) {
        ASSERT_TRUE(file_scanner::testing::same_text(
            encode_in_pieces(table, bytes, chunks, wrap, k), expected))
            << kernel_name(k) << ", layer " << layer << ", wrap " << wrap;
      }
    }
    // Nothing to encode: no line at all.
    EXPECT_TRUE(
        file_scanner::testing::same_text(encode_in_pieces(table, "", {1}, 76, kernel::plain), ""));
  }
}

// Random bytes of three kinds, mixed at random: runs of one value; bytes
// whose layer-1 digits are mostly 2 (bits 00), where each 2 may pair with the
// one after it in layer 2 and every token depends on the tokens before it;
// and any byte at all, which breaks such chains. `any_rate` in 1000 of the
// bytes are of the last kind.
std::string chain_bytes(std::size_t size, unsigned any_rate, std::mt19937& random) {
  std::string s;
  while (s.size() < size) {
    if (random() % 1000 < any_rate) {
      s += static_cast<char>(random() % 256);
    } else if (random() % 8 == 0) {
      s.append(1 + random() % 200, static_cast<char>(random() % 256));
    } else {
      unsigned byte = 0;
      for (int d = 0; d < 4; ++d) byte = byte << 2 | (random() % 4 == 0 ? random() % 4 : 0);
      s += static_cast<char>(byte);
    }
  }
  s.resize(size);
  return s;
}

TEST(Stream, EncodesChunksOfEverySizeAroundEachBoundaryInLinesOfAnyWidth) {
  // The vector kernels take 32 bytes at a time in runs of four, keep the
  // last byte of a chunk for its own step, copy lines after four runs (of
  // 76 characters, eight at a time, the rest at the chunk's end) and move
  // what is left of their buffer after 4096 characters; the lane
  // kernels cut chunks of 4 KiB or more into four lanes, and lines are made
  // in parts of 4 KiB. Chunks of each size near those bounds, after a chunk
  // of 1 to 3 bytes so that they begin in any state and column.
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 300; ++size) sizes.push_back(size);
  for (const std::size_t bound : {384u, 512u, 1024u, 1536u, 2048u, 4096u, 8192u, 16384u, 65536u}) {
    for (std::size_t size = bound - 3; size <= bound + 3; ++size) sizes.push_back(size);
  }
  std::mt19937 random(13);
  for (int layer = 1; layer <= 3; ++layer) {
    const encode_table& table = encode_table_for(layer);
    for (const std::size_t size : sizes) {
      const unsigned any_rate = std::array{0u, 3u, 50u, 1000u}[random() % 4];
      const std::string bytes = chain_bytes(2 * size + 40 + random() % 40, any_rate, random);
      const std::string code = layer_text(bytes, layer);
      const std::vector<std::size_t> chunks = {1 + random() % 3, size};
      for (const std::size_t wrap : {0u, 1u, 64u, 76u}) {
        const std::string expected = wrap == 0 ? code : in_lines(code, wrap);
        for (const kernel k : available_kernels()) {
          ASSERT_TRUE(file_scanner::testing::same_text(
              encode_in_pieces(table, bytes, chunks, wrap, k), expected))
              << kernel_name(k) << ", layer " << layer << ", chunks of " << size << ", wrap "
              << wrap << ", " << any_rate << " in 1000 any byte";
        }
      }
    }
  }
}

TEST(Stream, EveryByteFromEveryStateStepsAsThePassesDo) {
  // Each state is reached by some short prefix; from there each byte must add
  // what the passes add for the prefix and the byte together.
  for (int layer = 1; layer <= 3; ++layer) {
    const encode_table& table = encode_table_for(layer);
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned b = 0; b < 256; b += 3) {
        const std::string bytes = {static_cast<char>(a), static_cast<char>(b)};
        ASSERT_TRUE(file_scanner::testing::same_text(
            encode_in_chunks(table, bytes, 1, kernel::plain), layer_text(bytes, layer)))
            << "layer " << layer << ", bytes " << a << " " << b;
      }
    }
  }
}

TEST(Stream, ALaneWhoseGuessNeverMeetsTheTruthEndsInTheTrueState) {
  // 0x80 is the layer-1 digits 4222, and a zero byte 2222: after 0x80 the
  // layer-2 pass holds a single 2, and every 22 of the zero bytes that
  // follow pairs differently from a lane's guess, that it holds nothing. A
  // lane made entirely of such zero bytes never meets its guess, so only its
  // true state says how the next lane begins. Placed so that one 16 KiB lane
  // of a 64 KiB chunk, or more, lies inside the run.
  const std::size_t chunk = 64 * 1024;
  for (const std::size_t at : {std::size_t{0}, chunk / 4 - 1, chunk / 4 + 5, chunk / 2 - 1}) {
    std::string bytes = sample(at, 9);
    bytes += '\x80';
    bytes += std::string(16 * 1024 + 2 * (at % 7), '\0');
    bytes += "Tail text after the zeros.";
    bytes += sample(2 * chunk - bytes.size(), 10);
    for (const kernel k : available_kernels()) {
      for (int layer = 2; layer <= 3; ++layer) {
        EXPECT_TRUE(file_scanner::testing::same_text(
            encode_in_chunks(encode_table_for(layer), bytes, chunk, k), layer_text(bytes, layer)))
            << kernel_name(k) << ", layer " << layer << ", 0x80 at " << at;
      }
    }
  }
}

TEST(Stream, DecodesEveryLayerInAnyChunksOnEveryKernel) {
  const std::string bytes = sample(30000, 5);
  for (const kernel k : available_kernels()) {
    for (const bool lax : {false, true}) {
      const decode_table& table = decode_table_for(lax);
      for (int layer = 1; layer <= 3; ++layer) {
        const std::string code = layer_text(bytes, layer);
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{3}, std::size_t{31}, std::size_t{4096}, code.size()}) {
          SCOPED_TRACE(::testing::Message() << kernel_name(k) << (lax ? " -i" : "") << ", layer "
                                            << layer << ", chunks of " << chunk);
          const decoding d = decode_in_chunks(table, code, chunk, k);
          EXPECT_TRUE(file_scanner::testing::same_text(d.bytes, bytes));
          EXPECT_FALSE(d.garbage);
          EXPECT_EQ(d.left, 0u);
        }
        // Line breaks anywhere, as many as the lines of any width give.
        std::string lines;
        for (std::size_t at = 0; at < code.size(); at += 1 + at % 77) {
          lines += code.substr(at, 1 + at % 77) + "\n";
        }
        EXPECT_TRUE(
            file_scanner::testing::same_text(decode_in_chunks(table, lines, 4096, k).bytes, bytes));
      }
    }
  }
}

// Random codes dense with code characters, some with foreign ones: every
// kernel gives what the core's decoder gives, up to the first foreign
// character without -i, and with -i as if the foreign ones were not there.
TEST(Stream, DecodesRandomCodesAsTheCoreOnEveryKernel) {
  const std::string alphabet = "234567ab\n";
  const std::string foreign = std::string("ABz019 \r\t\xe9\x80\xff", 13) + std::string(1, '\0');
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    const std::size_t size = random() % 3000;
    std::string code;
    const unsigned foreign_rate = round % 4 == 0 ? 0 : 1 + random() % 400;
    for (std::size_t i = 0; i < size; ++i) {
      code += foreign_rate != 0 && random() % foreign_rate == 0
                  ? foreign[random() % foreign.size()]
                  : alphabet[random() % alphabet.size()];
    }
    const std::size_t first_foreign = code.find_first_not_of(alphabet);
    const std::string before = code.substr(0, first_foreign);
    const std::string bits = decode_code(code), bits_before = decode_code(before);
    const std::size_t chunk = 1 + random() % 200;
    for (const kernel k : available_kernels()) {
      SCOPED_TRACE(::testing::Message() << kernel_name(k) << ", round " << round);
      const decoding strict = decode_in_chunks(decode_table_for(false), code, chunk, k);
      EXPECT_EQ(strict.garbage, first_foreign != std::string::npos);
      EXPECT_EQ(strict.bytes, pack_text(bits_before.substr(0, bits_before.size() / 8 * 8)));
      if (!strict.garbage) {
        EXPECT_EQ(strict.left, bits.size() % 8);
      }
      const decoding lax = decode_in_chunks(decode_table_for(true), code, chunk, k);
      EXPECT_FALSE(lax.garbage);
      EXPECT_EQ(lax.bytes, pack_text(bits.substr(0, bits.size() / 8 * 8)));
      EXPECT_EQ(lax.left, bits.size() % 8);
      EXPECT_TRUE(file_scanner::testing::same_text(
          decode_in_chunks(decode_table_for(true), code, chunk, k, true).bytes, pack_text(bits)));
    }
  }
}

// Codes that end on each side of every block of the vector kernels (16, 32
// and 64 characters), of the batches that the widest stages its bits in (16
// blocks) and of the passes that simd128 stages its digits in (4096
// characters), whole, with a foreign character last, and begun with bits of
// an unfinished byte carried in: every kernel decodes as the core's decoder.
TEST(Stream, DecodesAroundEveryBlockBoundaryAsTheCoreOnEveryKernel) {
  const std::string code = random_code(4200, 11, "234567ab\n");
  const auto whole = [](const std::string& bits) {
    return pack_text(bits.substr(0, bits.size() / 8 * 8));
  };
  for (const std::size_t edge : {16, 32, 48, 64, 96, 128, 1024, 1088, 2048, 4096, 4128}) {
    for (std::size_t length = edge - 3; length <= edge + 3; ++length) {
      const std::string piece = code.substr(0, length);
      const std::string bits = decode_code(piece);
      std::string foreign_last = piece;
      foreign_last.back() = 'z';
      const std::string bits_before = decode_code(piece.substr(0, length - 1));
      for (const kernel k : available_kernels()) {
        SCOPED_TRACE(::testing::Message() << kernel_name(k) << ", " << length << " characters");
        const decoding d = decode_in_chunks(decode_table_for(false), piece, length, k);
        EXPECT_EQ(d.bytes, whole(bits));
        EXPECT_EQ(d.left, bits.size() % 8);
        // A first chunk of one to seven characters leaves bits to carry.
        for (std::size_t first = 1; first < 8; ++first) {
          decode_carry carry;
          std::vector<char> out(length + 16);
          const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
          char* end = decode_chars(decode_table_for(false), carry, p, first, out.data(), k).end;
          end = decode_chars(decode_table_for(false), carry, p + first, length - first, end, k).end;
          end = decode_finish(carry, false, end);
          EXPECT_EQ(std::string(out.data(), end), whole(bits)) << "first chunk " << first;
        }
        const decoding strict = decode_in_chunks(decode_table_for(false), foreign_last, length, k);
        EXPECT_TRUE(strict.garbage);
        EXPECT_EQ(strict.bytes, whole(bits_before));
        const decoding lax = decode_in_chunks(decode_table_for(true), foreign_last, length, k);
        EXPECT_EQ(lax.bytes, whole(bits_before));
        EXPECT_EQ(lax.left, bits_before.size() % 8);
      }
    }
  }
}

// A character that is not code in either round of a turn of the vector
// loop, in a single round after the turns, or in the rest: every kernel
// stops where the core does, or drops it.
TEST(Stream, DecodesAForeignCharacterAtEveryPlaceOfARoundAsTheCoreOnEveryKernel) {
  const std::string code = random_code(88, 5);
  const auto whole = [](const std::string& bits) {
    return pack_text(bits.substr(0, bits.size() / 8 * 8));
  };
  for (std::size_t at = 0; at < code.size(); ++at) {
    std::string foreign = code;
    foreign[at] = 'z';
    const std::string before = decode_code(code.substr(0, at));
    std::string dropped = foreign;
    dropped.erase(at, 1);
    const std::string without = decode_code(dropped);
    for (const kernel k : available_kernels()) {
      SCOPED_TRACE(::testing::Message() << kernel_name(k) << ", foreign at " << at);
      const decoding strict = decode_in_chunks(decode_table_for(false), foreign, foreign.size(), k);
      EXPECT_TRUE(strict.garbage);
      EXPECT_EQ(strict.bytes, whole(before));
      const decoding lax = decode_in_chunks(decode_table_for(true), foreign, foreign.size(), k);
      EXPECT_FALSE(lax.garbage);
      EXPECT_EQ(lax.bytes, whole(without));
      EXPECT_EQ(lax.left, without.size() % 8);
    }
  }
}

// Every byte value, code or not, in the first or the second round of a turn
// of the vector loop or after a line break: every kernel decodes, stops or
// drops it as the plain one does.
TEST(Stream, DecodesEveryByteValueInARoundAsThePlainKernelOnEveryKernel) {
  std::string code = random_code(96, 9);
  code[40] = '\n';
  for (unsigned c = 0; c < 256; ++c) {
    for (const std::size_t at : {std::size_t{3}, std::size_t{22}, std::size_t{41}}) {
      std::string odd = code;
      odd[at] = static_cast<char>(c);
      for (const bool lax : {false, true}) {
        const decode_table& table = decode_table_for(lax);
        const decoding want = decode_in_chunks(table, odd, odd.size(), kernel::plain);
        for (const kernel k : available_kernels()) {
          SCOPED_TRACE(::testing::Message() << kernel_name(k) << ", byte " << c << " at " << at
                                            << (lax ? ", lax" : ", strict"));
          const decoding got = decode_in_chunks(table, odd, odd.size(), k);
          EXPECT_EQ(got.garbage, want.garbage);
          EXPECT_EQ(got.bytes, want.bytes);
          EXPECT_EQ(got.left, want.left);
        }
      }
    }
  }
}

// Codes of only the characters that stand for four bits each, so that a
// block of 16 gives 64 bits, begun with one to seven bits carried in: every
// kernel decodes as the core's decoder.
TEST(Stream, DecodesBlocksOfFourBitCharactersAfterACarryAsTheCoreOnEveryKernel) {
  std::string four;
  char two = 0;
  for (const char c : std::string("234567ab")) {
    const std::size_t n = decode_code(std::string(1, c)).size();
    if (n == 4) four += c;
    if (n == 2) two = c;
  }
  ASSERT_FALSE(four.empty());
  ASSERT_NE(two, 0);
  std::mt19937 random(5);
  for (std::size_t carried = 1; carried < 8; ++carried) {
    // `carried` characters of two bits ahead of the rest.
    std::string code(carried, two);
    while (code.size() < carried + 200) code += four[random() % four.size()];
    const std::string bits = decode_code(code);
    for (const kernel k : available_kernels()) {
      SCOPED_TRACE(::testing::Message() << kernel_name(k) << ", " << carried << " carried");
      decode_carry carry;
      std::vector<char> out(code.size() + 16);
      const auto* p = reinterpret_cast<const unsigned char*>(code.data());
      char* end = decode_chars(decode_table_for(false), carry, p, carried, out.data(), k).end;
      end = decode_chars(decode_table_for(false), carry, p + carried, code.size() - carried, end, k)
                .end;
      end = decode_finish(carry, false, end);
      EXPECT_TRUE(file_scanner::testing::same_text(std::string(out.data(), end),
                                                   pack_text(bits.substr(0, bits.size() / 8 * 8))));
    }
  }
}

// decode_chars keeps to its room of size + 8 bytes whatever the carry holds:
// a chunk after a first one that leaves 4 to 28 bits carried.
TEST(Stream, DecodesWithinItsRoomAfterAnyCarryOnEveryKernel) {
  std::string code;
  for (std::size_t i = 0; i < 300; ++i) code += "ab"[i % 3 % 2];
  const auto* p = reinterpret_cast<const unsigned char*>(code.data());
  constexpr char untouched = 0x5a;
  for (const kernel k : available_kernels()) {
    for (std::size_t first = 1; first <= 7; ++first) {
      for (const std::size_t size : {1, 2, 3, 31, 32, 63, 64, 65, 128, 192}) {
        SCOPED_TRACE(::testing::Message() << kernel_name(k) << ", " << first << " then " << size);
        decode_carry carry;
        std::vector<char> head(first + 8);
        decode_chars(decode_table_for(false), carry, p, first, head.data(), k);
        std::vector<char> out(size + 8 + 16, untouched);
        decode_chars(decode_table_for(false), carry, p + first, size, out.data(), k);
        EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(size) + 8, out.end()),
                  std::string(16, untouched));
      }
    }
  }
}

TEST(Stream, TheTablesDecodeEachCharacterAsTheCoreDoes) {
  for (unsigned c = 0; c < 256; ++c) {
    const std::string bits = decode_code(std::string(1, static_cast<char>(c)));
    const decode_entry e = decode_table_for(false).single[c];
    EXPECT_EQ(e.meta & 0x0fu, bits.size()) << c;
    EXPECT_EQ((e.meta & decode_garbage) != 0, bits.empty() && c != '\n') << c;
    unsigned value = 0;
    for (const char b : bits) value = value << 1 | static_cast<unsigned>(b - '0');
    EXPECT_EQ(e.value, value) << c;
  }
}

}  // namespace
}  // namespace file_scanner::stream
