#pragma once
// The commands that answer with the settings from the environment, read at every call.
#include "core/router.hpp"

namespace qm {

// is_expert_mode -> bool and update_check_policy -> "boot" | "none", on the main thread.
void register_settings_commands(CommandTable& table);

}  // namespace qm
