#pragma once
// The settings the application takes from its environment.
#include <optional>
#include <string>
#include <string_view>

#include "shell/log.hpp"

namespace qm {

// The variable's text when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// MORVESSA_QM4200_EXPERT: exactly "1" enables expert mode. Read at every call.
bool is_expert_mode();

// MORVESSA_QM4200_UPDATE_CHECK: "boot" or "none"; anything unusable is "boot". Read at every call.
std::string update_check_policy();

struct LogLevelSetting {
  shell::log::Level level;
  std::optional<std::string> notice;  // the line for the error stream, without its line break
};

// MORVESSA_QM4200_LOG_LEVEL, as read once at start-up.
LogLevelSetting parse_log_level(const std::optional<std::string>& raw);

struct TimeoutFactorSetting {
  unsigned factor;
  std::optional<std::string> notice;  // the line for the error stream, without its line break
};

// MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR, as read once at start-up: a whole number from 1 to 100;
// unset or empty is 1.
TimeoutFactorSetting parse_instrument_timeout_factor(const std::optional<std::string>& raw);

}  // namespace qm
