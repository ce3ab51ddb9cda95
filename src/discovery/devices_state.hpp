#pragma once
// The shared list of discovered devices: written by discovery only, read by get_discovered_qm4200.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shell/json.hpp"

namespace qm {

struct DiscoveredDevice {
  std::vector<std::string> ips;
  std::string hostname;  // the mDNS instance name
  std::uint16_t port = 0;

  bool operator==(const DiscoveredDevice&) const = default;
};

// {"ips":[...],"hostname":"...","port":N}; the members keep one order, so an unchanged device reads the
// same in every answer.
shell::json to_json(const DiscoveredDevice& device);

struct Qm4200DevicesState {
  std::mutex mutex;
  std::vector<DiscoveredDevice> devices;  // sorted by hostname
};

}  // namespace qm
