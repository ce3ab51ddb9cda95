/*
 * Registers the synchronous get_discovered_qm4200 command, which copies the shared device list
 * while holding its mutex and answers with a JSON array of the devices in list order.
 */
#include "discovered_devices_command.hpp"

#include <mutex>
#include <vector>

#include "devices_state.hpp"

namespace qm {

void register_discovered_devices_command(CommandTable& table) {
  table.add("get_discovered_qm4200", CommandKind::Synchronous, [](CommandContext& c) {
    auto& state = c.state<Qm4200DevicesState>();
    std::vector<DiscoveredDevice> copy;
    {
      std::lock_guard lock(state.mutex);
      copy = state.devices;
    }
    json out = json::array();
    for (const auto& device : copy) out.push_back(to_json(device));
    return out;
  });
}

}  // namespace qm
