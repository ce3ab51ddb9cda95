/*
 * Each wrapper forwards to shell::log::write with its own fixed level and log_target as the
 * target. fmt::format_string checks the format against the arguments at compile time, and the
 * arguments are forwarded unchanged.
 */
#pragma once
// Logging of the application's own native code, under its one target.
#include <string_view>

#include "shell/log.hpp"

namespace qm {

inline constexpr std::string_view log_target = "qm4200_interface_lib";

using shell::log::Level;

template <class... Args>
void log_error(fmt::format_string<Args...> format, Args&&... args) {
  shell::log::write(Level::Error, log_target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(fmt::format_string<Args...> format, Args&&... args) {
  shell::log::write(Level::Warn, log_target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
  shell::log::write(Level::Info, log_target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(fmt::format_string<Args...> format, Args&&... args) {
  shell::log::write(Level::Debug, log_target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_trace(fmt::format_string<Args...> format, Args&&... args) {
  shell::log::write(Level::Trace, log_target, format, std::forward<Args>(args)...);
}

}  // namespace qm
