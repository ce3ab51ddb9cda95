#pragma once
// The small commands about this machine: expert mode, update policy, program lookup, the device list
// copy and the SSH keys (the keys read as a task of its own, off the main thread).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"
#include "ssh_public_keys.hpp"

namespace qm {

// The system's command search: a name with a directory part is checked as a path, a bare name along
// PATH. True when it names a regular file with the execute bit.
bool is_program_installed(std::string_view program);

void register_sync_commands(CommandTable& table);

}  // namespace qm
