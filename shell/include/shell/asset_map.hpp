#pragma once
// The perfect-hash map of the embedded assets (hash, displace and compress): a path's SipHash-1-3
// picks a displacement pair, the pair moves the path to a slot of its own. The build searches the key
// and the pairs; lookups only compute the slot and compare the path there.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shell {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetHashes {
  std::uint32_t g;   // picks the displacement pair
  std::uint32_t f1;  // multiplied by d1
  std::uint32_t f2;  // added
};

AssetHashes asset_hashes(std::string_view path, std::uint64_t key);

inline std::size_t asset_bucket(const AssetHashes& h, std::size_t buckets) { return h.g % buckets; }

inline std::size_t asset_slot(const AssetHashes& h, Displacement d, std::size_t slots) {
  std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // modulo 2^32
  return mixed % slots;
}

// The number of displacement pairs for n entries: ceil(n / 5), at least one.
inline std::size_t asset_buckets_for(std::size_t entries) { return entries == 0 ? 1 : (entries + 4) / 5; }

}  // namespace shell
