/*
 * Computes a keyed 128-bit hash of a byte string with SipHash's structure. The keys seed four
 * state words, each 8-byte little-endian word of input is mixed in with c rounds, and a final word
 * carries the leftover bytes and the length. Two finalisations of d rounds each then give the low
 * and high 64-bit halves.
 */
#include "shell/siphash.hpp"

namespace shell {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  // One mixing round over all four words; rounds(n) repeats it, so c and d set the cost per word
  // and per finalisation.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

Hash128 siphash128(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // E.g. 11 bytes: whole is 8, so one full word goes through the loop and 3 bytes are left for the
  // last word.
  std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    s.rounds(c);
    s.v0 ^= m;
  }
  // The input length mod 256 fills the top byte, above the 0 to 7 leftover bytes; for empty input
  // the last word is just 0.
  std::uint64_t last = (std::uint64_t{bytes.size()} & 0xff) << 56 | load_le(p + whole, bytes.size() - whole);
  s.v3 ^= last;
  s.rounds(c);
  s.v0 ^= last;

  s.v2 ^= 0xee;
  s.rounds(d);
  // The second half comes from the same state after further rounds, so the low half must be folded
  // first.
  std::uint64_t low = s.fold();
  s.v1 ^= 0xdd;
  s.rounds(d);
  return Hash128{low, s.fold()};
}

}  // namespace shell
