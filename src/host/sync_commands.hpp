#pragma once
// The synchronous commands that run inside the router on the main thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"

namespace qm {

// The system's command search: a name with a directory part is checked as a path, a bare name along
// PATH. True when it names a regular file with the execute bit.
bool is_program_installed(std::string_view program);

// The trimmed texts of the files id_*.pub in <home>/.ssh, in listing order.
std::vector<std::string> read_local_ssh_pubkeys(const std::filesystem::path& home);

void register_sync_commands(CommandTable& table);

}  // namespace qm
