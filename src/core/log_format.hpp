#pragma once
// The application's log line and the settings of its logging plug-in.
#include <string>

#include "shell/log.hpp"

namespace qm {

inline constexpr std::uint64_t max_log_file_bytes = 50'000'000;
inline constexpr const char* log_file_name = "qm4200-interface.log";

// "<UTC %Y-%m-%d %H:%M:%S.mmm> <LEVEL padded to 5> [<target>] <message>", without a line break.
std::string format_log_line(const shell::log::Record& record);

}  // namespace qm
