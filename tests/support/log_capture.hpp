#pragma once
// The application's log as the tests read it: "LEVEL message" lines, captured in memory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"

namespace qm::test {

inline std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& captured_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Installs the capturing logger once per process (a logger stays installed for good) and empties the
// captured lines.
inline void capture_log(Level level) {
  {
    std::lock_guard lock(log_mutex());
    captured_lines().clear();
  }
  static bool installed = false;
  if (installed) return;
  installed = true;
  shell::log::Settings settings;
  settings.level = level;
  settings.to_stdout = false;
  settings.formatter = [](const shell::log::Record& r) {
    std::lock_guard lock(log_mutex());
    captured_lines().push_back(fmt::format("{} {}", shell::log::level_name(r.level), r.message));
    if (std::getenv("QM_TEST_SHOW_LOG") != nullptr) {
      std::fprintf(
          stderr, "%lld %s\n",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(r.time.time_since_epoch()).count() % 100000),
          std::string(r.message).c_str());
    }
    return std::string();
  };
  shell::log::install(std::move(settings));
}

inline std::vector<std::string> log_lines() {
  std::lock_guard lock(log_mutex());
  return captured_lines();
}

// Both search under the lock rather than copy every line: a wait polls them, and copying a long log
// each time would hold up the logging thread it waits for.
inline bool log_has(const std::string& line) {
  std::lock_guard lock(log_mutex());
  const auto& lines = captured_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lines that contain the text.
inline int log_count(const std::string& text) {
  std::lock_guard lock(log_mutex());
  const auto& lines = captured_lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace qm::test
