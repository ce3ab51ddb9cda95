#pragma once
// The firmware commands: the manifest read, both transfers and their cancellation.
#include "core/router.hpp"

namespace qm {

void register_upload_commands(CommandTable& table);

}  // namespace qm
