#include "bittext/bits.h"

#include <gtest/gtest.h>

#include <random>

namespace file_scanner {
namespace {

std::string bits_of(std::string_view bytes) {
  std::string bits;
  append_bits(bytes, bits);
  return bits;
}

TEST(Bits, BytesBecomeEightCharactersMostSignificantFirst) {
  const struct {
    std::string bytes, bits;
  } cases[] = {
      {"", ""},
      {"Hi", "0100100001101001"},
      {"\xff", "11111111"},
      {"\x80", "10000000"},
      {"\x01", "00000001"},
      {std::string(1, '\0'), "00000000"},
      {"\r\n", "0000110100001010"},
  };
  for (const auto& c : cases) EXPECT_EQ(bits_of(c.bytes), c.bits);
}

TEST(Bits, PackingCompletesTheLastByteWithZeros) {
  const struct {
    std::string bits, bytes;
  } cases[] = {
      {"", ""},
      {"0100100001101001", "Hi"},
      {"0100", "\x40"},
      {"00", std::string(1, '\0')},
      {"11111111", "\xff"},
      {"00001010", "\n"},
      {"00001101", "\r"},
      {"1", "\x80"},
      {"111111111", "\xff\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(pack_text(c.bits), c.bytes) << c.bits;
}

TEST(Bits, AllByteValuesRoundTripInEveryChunkSize) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string bits = bits_of(all);
  ASSERT_EQ(bits.size(), 8u * 256u);
  for (std::size_t chunk = 1; chunk <= 70; ++chunk) {
    pack_carry carry;
    std::string bytes;
    for (std::size_t at = 0; at < bits.size(); at += chunk) {
      pack_bits(carry, std::string_view(bits).substr(at, chunk), bytes);
    }
    pack_finish(carry, bytes);
    ASSERT_EQ(bytes, all) << "chunks of " << chunk;
  }
}

}  // namespace
}  // namespace file_scanner
