/*
 * Registers two synchronous commands that answer with the expert-mode flag and the update-check
 * policy, each read again on every call.
 */
#include "settings_commands.hpp"

#include "core/environment.hpp"

namespace qm {

void register_settings_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("is_expert_mode", K::Synchronous, [](CommandContext&) { return json(is_expert_mode()); });
  table.add("update_check_policy", K::Synchronous, [](CommandContext&) { return json(update_check_policy()); });
}

}  // namespace qm
