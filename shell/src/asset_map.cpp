/*
 * Keys SipHash-1-3 with zero and `key`; the high word's upper 32 bits are dropped.
 */
#include "shell/asset_map.hpp"

#include "shell/siphash.hpp"

namespace shell {

AssetHashes asset_hashes(std::string_view path, std::uint64_t key) {
  Hash128 h = siphash13_128(path, 0, key);
  return AssetHashes{static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
                     static_cast<std::uint32_t>(h.high)};
}

}  // namespace shell
