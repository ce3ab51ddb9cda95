// SipHash in its 128-bit form against the reference vectors (SipHash-2-4; key 00..0f, message
// 00 01 .. (n-1)). The asset map uses the same code with one compression and three finalisation rounds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "shell/siphash.hpp"

namespace {

// Lays a Hash128 out byte by byte, the way the reference vectors print it: low's eight bytes come
// first, least significant first, then high's. So out[0] is the lowest byte of low and out[15] is
// the highest byte of high.
std::array<std::uint8_t, 16> bytes_of(shell::Hash128 h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h.low >> (8 * i));
    out[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(h.high >> (8 * i));
  }
  return out;
}

// Case n hashes the n-byte message 00 01 .. (n-1), so n = 0 hashes the empty string.
TEST(SipHash, ReferenceVectors) {
  // Key bytes 00..0f are read little-endian into two words. k0 holds bytes 00..07 with 00 as the
  // lowest byte, and k1 holds 08..0f.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::array<std::array<std::uint8_t, 16>, 4> vectors = {{
      {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93},
      {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45},
      {0x81, 0x77, 0x22, 0x8d, 0xa4, 0xa4, 0x5d, 0xc7, 0xfc, 0xa3, 0x8b, 0xde, 0xf6, 0x0a, 0xff, 0xe4},
      {0x9c, 0x70, 0xb6, 0x0c, 0x52, 0x67, 0xa9, 0x4e, 0x5f, 0x33, 0xb6, 0xb0, 0x29, 0x85, 0xed, 0x51},
  }};
  for (std::size_t n = 0; n < vectors.size(); ++n) {
    std::string message;
    for (std::size_t i = 0; i < n; ++i) message += static_cast<char>(i);
    EXPECT_EQ(bytes_of(shell::siphash128(message, k0, k1, 2, 4)), vectors[n]) << "length " << n;
  }
}

// The path runs over several 8-byte blocks, so every block and the tail feed in. Changing the
// rounds, either key word, the length or the content each changes low.
TEST(SipHash, OneThreeDiffersFromTwoFourAndDependsOnEveryInput) {
  std::string path = "/_app/immutable/chunks/a-long-path-over-several-blocks.js";
  auto base = shell::siphash13_128(path, 0, 42);
  auto same = shell::siphash13_128(path, 0, 42);
  EXPECT_EQ(base.low, same.low);
  EXPECT_EQ(base.high, same.high);
  EXPECT_NE(base.low, shell::siphash128(path, 0, 42, 2, 4).low);
  EXPECT_NE(base.low, shell::siphash13_128(path, 0, 43).low);
  EXPECT_NE(base.low, shell::siphash13_128(path, 1, 42).low);
  EXPECT_NE(base.low, shell::siphash13_128(path + "x", 0, 42).low);
  // The eight-byte prefix is exactly one full block with an empty tail.
  EXPECT_NE(base.low, shell::siphash13_128(path.substr(0, 8), 0, 42).low);
}

}  // namespace
