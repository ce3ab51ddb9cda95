#pragma once
// The end of the process: background tasks are cancelled and get a short while to finish, so that
// their last log lines are written before the log is flushed. A task that takes longer does not hold
// the exit.
#include <chrono>
#include <memory>
#include <stop_token>

#include "shell/plugin.hpp"

namespace qm {

inline constexpr std::chrono::milliseconds shutdown_task_wait{500};

// Registered after the plug-ins whose exit hooks must have run when it waits. Offers no commands.
std::shared_ptr<shell::Plugin> shutdown_plugin(std::stop_source background_tasks,
                                               std::chrono::milliseconds wait = shutdown_task_wait);

}  // namespace qm
