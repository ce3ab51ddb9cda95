#pragma once
// The benchmark's loopback peers, run in a process of their own on the tests' HTTP peer: a distribution
// server that serves generated bundles of any size, and a device endpoint that reads and checks an upload.
#include <cstdint>

namespace bench {

struct PeerPorts {
  std::uint16_t cdn = 0;
  std::uint16_t device = 0;
};

// Binds both listeners, forks the serving process and returns its pid; the caller stays single-threaded.
int start_peers(PeerPorts& ports);

// The byte at `offset` of every generated bundle.
inline unsigned char bundle_byte(std::uint64_t offset) {
  return static_cast<unsigned char>((offset * 2654435761u) >> 13);
}

}  // namespace bench
