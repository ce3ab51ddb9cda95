/*
 * Serializes one discovered device into a JSON object holding its addresses, hostname and port.
 */
#include "devices_state.hpp"

namespace qm {

shell::json to_json(const DiscoveredDevice& device) {
  shell::json out = shell::json::object();
  out["ips"] = device.ips;
  out["hostname"] = device.hostname;
  out["port"] = device.port;
  return out;
}

}  // namespace qm
