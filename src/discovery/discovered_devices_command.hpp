#pragma once
// The pages' read of the devices discovery has found.
#include "core/router.hpp"

namespace qm {

// get_discovered_qm4200 -> a copy of the device list, in its order, on the main thread.
void register_discovered_devices_command(CommandTable& table);

}  // namespace qm
