/*
 * Holds expansion and packing to their rules in two ways: the Bits tests use fixed pairs and a
 * chunked round trip on the default kernel, and the BitsKernels tests run each available kernel
 * against slow reference functions that call none of the tested code. Random inputs come from
 * fixed seeds, so a failure repeats with the same data.
 */
#include "bittext/bits.h"

#include <gtest/gtest.h>
#include "support/same_text.h"

#include <random>
#include <string>

#include "base/kernel.h"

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
  for (const auto& c : cases) EXPECT_TRUE(testing::same_text(bits_of(c.bytes), c.bits));
}

// Nine ones give 0xFF and leave one bit in the carry, which pack_finish shifts left by 7 to make
// 0x80.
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
  for (const auto& c : cases) EXPECT_TRUE(testing::same_text(pack_text(c.bits), c.bytes)) << c.bits;
}

TEST(Bits, AllByteValuesRoundTripInEveryChunkSize) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string bits = bits_of(all);
  ASSERT_EQ(bits.size(), 8u * 256u);
  // Sizes below 8 fill the carry over several calls. At 70, the first call packs 8 bytes and
  // carries 6 bits, and the next spends 2 characters completing that byte before it packs whole
  // ones again.
  for (std::size_t chunk = 1; chunk <= 70; ++chunk) {
    pack_carry carry;
    std::string bytes;
    for (std::size_t at = 0; at < bits.size(); at += chunk) {
      pack_bits(carry, std::string_view(bits).substr(at, chunk), bytes);
    }
    pack_finish(carry, bytes);
    ASSERT_TRUE(testing::same_text(bytes, all)) << "chunks of " << chunk;
  }
}

// The rules, one bit at a time: bit 7 first; "1" sets a bit, any other
// character clears it, and a last byte is completed with zeros.
std::string expand_by_rule(std::string_view bytes) {
  std::string bits;
  for (unsigned char b : bytes) {
    for (int bit = 7; bit >= 0; --bit) bits.push_back((b >> bit) & 1 ? '1' : '0');
  }
  return bits;
}
std::string pack_by_rule(std::string_view bits) {
  // The length rounds up, so 9 bits get 2 bytes, and the zero fill supplies the padding of the
  // last one.
  std::string bytes((bits.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') bytes[i / 8] = static_cast<char>(bytes[i / 8] | 0x80 >> (i % 8));
  }
  return bytes;
}

// Every kernel against the rules at every length up to several vector rounds
// and from every start within one, appended to a text already there.
TEST(BitsKernels, ExpansionFollowsTheRule) {
  std::mt19937 random(71);
  std::string bytes(200, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  for (std::size_t start = 0; start < 32; start += 5) {
    // Lengths past one vector round leave a tail for the lookup: 37 bytes are two rounds of 16 and
    // 5 more.
    for (std::size_t n = 0; start + n <= bytes.size(); ++n) {
      const std::string_view in = std::string_view(bytes).substr(start, n);
      const std::string expected = "xy" + expand_by_rule(in);
      for (const kernel k : available_kernels()) {
        std::string bits = "xy";
        append_bits(in, bits, k);
        ASSERT_TRUE(testing::same_text(bits, expected))
            << kernel_name(k) << ", start " << start << ", length " << n;
      }
    }
  }
}

TEST(BitsKernels, PackingFollowsTheRule) {
  std::mt19937 random(72);
  // Mostly bits, with other characters that must count as "0": some differ
  // from "1" in one bit only.
  const std::string other = "23qQ0\x01\xb1\x11!";
  std::string bits(700, '0');
  for (char& c : bits) {
    // About one character in ten comes from `other`. 0xB1 differs from "1" (0x31) only in its top
    // bit, which the addition in pack_lookup masks off; only the OR with `differ` catches it.
    c = random() % 10 ? static_cast<char>('0' + random() % 2) : other[random() % other.size()];
  }
  for (std::size_t start = 0; start < 64; start += 9) {
    // Every length up to 64 is tried, then every second one up to 128, then wider steps.
    for (std::size_t n = 0; start + n <= bits.size(); n += 1 + n / 64) {
      const std::string_view in = std::string_view(bits).substr(start, n);
      for (const kernel k : available_kernels()) {
        ASSERT_TRUE(testing::same_text(pack_text(in, k), pack_by_rule(in)))
            << kernel_name(k) << ", start " << start << ", length " << n;
      }
    }
  }
  // In chunks of every size, the carry between them.
  const std::string expected = pack_by_rule(bits);
  for (const kernel k : available_kernels()) {
    for (std::size_t chunk = 1; chunk <= 130; ++chunk) {
      pack_carry carry;
      std::string bytes = "z";
      for (std::size_t at = 0; at < bits.size(); at += chunk) {
        pack_bits(carry, std::string_view(bits).substr(at, chunk), bytes, k);
      }
      // 700 bits are 87 bytes and 4 bits, so this call must still write the 88th byte.
      pack_finish(carry, bytes);
      ASSERT_TRUE(testing::same_text(bytes, "z" + expected))
          << kernel_name(k) << ", chunks of " << chunk;
    }
  }
}

}  // namespace
}  // namespace file_scanner
