#include "shell/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

namespace shell::log {
namespace {

std::atomic<int> max_level{static_cast<int>(Level::Off)};

struct Logger {
  Formatter formatter;
  bool to_stdout = true;
  std::mutex stdout_mutex;
  std::unique_ptr<FileSink> file;
  std::mutex file_mutex;
};

// Set once by install() before any record can pass, then only read.
std::atomic<Logger*> logger{nullptr};

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

bool installed() { return logger != nullptr; }

std::filesystem::path file_path() {
  Logger* current = logger;
  return current != nullptr && current->file ? current->file->path() : std::filesystem::path();
}

bool enabled(Level level) {
  return level != Level::Off && static_cast<int>(level) <= max_level.load(std::memory_order_relaxed);
}

FileSink::FileSink(std::filesystem::path path, std::uint64_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) throw std::system_error(ec, "create log directory " + path_.parent_path().string());
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw_errno("open " + path_.string());
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw_errno("stat " + path_.string());
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (size_ >= max_bytes_) reopen_empty();
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSink::reopen_empty() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throw_errno("remove " + path_.string());
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw_errno("create " + path_.string());
  size_ = 0;
}

void FileSink::write_line(std::string_view line) {
  std::string unit;
  unit.reserve(line.size() + 1);
  unit.append(line);
  unit.push_back('\n');
  if (fd_ < 0 || (size_ > 0 && size_ + unit.size() > max_bytes_)) reopen_empty();
  write_all(fd_, unit.data(), unit.size());
  size_ += unit.size();
}

void install(Settings settings) {
  auto next = std::make_unique<Logger>();
  next->formatter = std::move(settings.formatter);
  next->to_stdout = settings.to_stdout;
  if (!settings.log_file.empty()) {
    next->file = std::make_unique<FileSink>(settings.log_file, settings.max_file_size);
  }
  // A logger is never destroyed: records may still be in flight on other threads. A replaced one (tests
  // install several) stays owned here.
  static auto* installed = new std::vector<std::unique_ptr<Logger>>();
  logger = next.get();
  installed->push_back(std::move(next));
  max_level.store(static_cast<int>(settings.level), std::memory_order_release);
}

void dispatch(Level level, std::string_view target, std::string_view message) {
  Logger* current = logger;
  if (current == nullptr || !enabled(level)) return;
  const Record record{level, target, message, std::chrono::system_clock::now()};
  const std::string line = current->formatter(record);
  if (current->to_stdout) {
    std::lock_guard lock(current->stdout_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (current->file) {
    std::lock_guard lock(current->file_mutex);
    try {
      current->file->write_line(line);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Error performing logging. record: %.*s error: %s\n", static_cast<int>(line.size()),
                   line.data(), e.what());
    }
  }
}

}  // namespace shell::log
