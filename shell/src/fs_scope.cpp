#include "shell/fs_scope.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace shell {
namespace {

// The folder an open descriptor stands for, as the system resolved it when it was opened.
std::optional<std::filesystem::path> folder_of(int fd) {
  std::error_code ec;
  auto resolved = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
  if (ec || !resolved.is_absolute()) return std::nullopt;
  return resolved;
}

bool in_normal_form(const std::filesystem::path& path) {
  if (!path.is_absolute() || !path.has_filename()) return false;
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

AdmittedPath::AdmittedPath(AdmittedPath&& other) noexcept : folder_(other.folder_), name_(std::move(other.name_)) {
  other.folder_ = -1;
}

AdmittedPath::~AdmittedPath() {
  if (folder_ >= 0) ::close(folder_);
}

int AdmittedPath::open(int flags, mode_t mode) const {
  return ::openat(folder_, name_.c_str(), flags | O_CLOEXEC, mode);
}

void FsScope::allow(const std::filesystem::path& path) {
  if (!path.is_absolute()) return;
  const auto normal = path.lexically_normal();
  if (!normal.has_filename()) return;
  // A dialog chooses in a folder that exists; weakly_canonical also keeps a choice whose folder
  // has gone meanwhile, which then matches nothing.
  std::error_code ec;
  auto folder = std::filesystem::weakly_canonical(normal.parent_path(), ec);
  if (ec) folder = normal.parent_path();
  std::lock_guard lock(mutex_);
  chosen_.insert(folder / normal.filename());
}

std::optional<AdmittedPath> FsScope::admit(std::string_view path) const {
  if (path.empty()) return std::nullopt;
  const std::filesystem::path p{std::string(path)};
  if (!in_normal_form(p)) return std::nullopt;
  const int fd = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  AdmittedPath held(fd, p.filename().string());
  const auto folder = folder_of(fd);
  if (!folder) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!chosen_.contains(*folder / p.filename())) return std::nullopt;
  return held;
}

void write_text_file(const FsScope& scope, std::string_view path, std::string_view contents) {
  const auto admitted = scope.admit(path);
  if (!admitted) {
    throw std::runtime_error(
        fmt::format("forbidden path: {}, only files chosen in a file dialog of this run may be written", path));
  }
  const int fd = admitted->open(O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    throw std::runtime_error(fmt::format("failed to open file at path: {} with error: {}", path, std::strerror(errno)));
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      throw std::runtime_error(
          fmt::format("failed to write file at path: {} with error: {}", path, std::strerror(saved)));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    throw std::runtime_error(
        fmt::format("failed to write file at path: {} with error: {}", path, std::strerror(errno)));
  }
}

}  // namespace shell
