#pragma once
// The logging plug-in: one dispatcher, one level filter and one line format for every record, written
// to standard output and to a size-bounded log file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace shell::log {

// Most to least severe. A filter passes records at least as severe as itself; Off passes nothing.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::chrono::system_clock::time_point time;
};

using Formatter = std::function<std::string(const Record&)>;

// The process-wide maximum level: callers test it before building a record.
bool enabled(Level level);

// True once install() has run.
bool installed();

// The installed log file; empty when records go to standard output only.
std::filesystem::path file_path();

// Formats a passing record once and hands it to every installed sink. Safe from any thread.
void dispatch(Level level, std::string_view target, std::string_view message);

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level)) dispatch(level, target, fmt::format(format, std::forward<Args>(args)...));
}

// The log file with its size rule: emptied at opening when it already holds max_bytes or more, and
// emptied before a write that would take a non-empty file past max_bytes.
class FileSink {
 public:
  // Throws std::system_error when the folder or the file cannot be created or opened.
  FileSink(std::filesystem::path path, std::uint64_t max_bytes);
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Writes the line and its line break as one unit. Throws std::system_error on failure.
  void write_line(std::string_view line);
  const std::filesystem::path& path() const { return path_; }

 private:
  void reopen_empty();
  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  std::uint64_t size_ = 0;
  int fd_ = -1;
};

struct Settings {
  Level level = Level::Debug;
  std::uint64_t max_file_size = 40'000;
  Formatter formatter;             // required
  std::filesystem::path log_file;  // empty: standard output only
  bool to_stdout = true;
};

// Installs the process-wide logger. Throws std::system_error when the log file cannot be set up.
void install(Settings settings);

}  // namespace shell::log
