#pragma once
// The report's part in the end of the process: the temporary font folder of this run, if a report
// needed one, is removed. Offers no commands.
#include <memory>

#include "shell/plugin.hpp"

namespace qm {

std::shared_ptr<shell::Plugin> report_exit_plugin();

}  // namespace qm
