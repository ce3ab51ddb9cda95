#pragma once
// The instrument commands of the router: serial-port listing, the three instruments' connections and
// operations, and emptying all slots.
#include "core/router.hpp"

namespace qm {

void register_instrument_commands(CommandTable& table);

}  // namespace qm
