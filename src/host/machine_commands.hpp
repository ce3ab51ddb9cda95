#pragma once
// The commands about this machine's programs and files: the program lookup and the SSH public keys.
#include <string_view>

#include "core/router.hpp"

namespace qm {

// The system's command search: a name with a directory part is checked as a path, a bare name along
// PATH. True when it names a regular file with the execute bit.
bool is_program_installed(std::string_view program);

// is_program_installed {program} -> bool, on the main thread; read_local_ssh_pubkeys -> [key text], as
// a task of its own.
void register_machine_commands(CommandTable& table);

}  // namespace qm
