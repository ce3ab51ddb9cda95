#pragma once
// The application's command table: every module's commands in one place.
#include "core/router.hpp"

namespace qm {

// Every own command of the application.
CommandTable build_command_table();

}  // namespace qm
