#pragma once
// SipHash-c-d in its 128-bit form (Aumasson and Bernstein), as keyed hash of the embedded-asset map.
#include <cstdint>
#include <string_view>

namespace shell {

struct Hash128 {
  std::uint64_t low;
  std::uint64_t high;
};

// SipHash with `c` compression and `d` finalisation rounds, 128-bit output, keys k0 and k1.
Hash128 siphash128(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d);

inline Hash128 siphash13_128(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  return siphash128(bytes, k0, k1, 1, 3);
}

}  // namespace shell
