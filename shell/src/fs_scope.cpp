/*
 * Keeps the set of files the user chose and admits later requests only for those. A chosen path is
 * stored as its resolved folder plus file name. A request must be an absolute path without "." or
 * ".." parts; its folder is opened, and the folder the system actually opened is compared with the
 * stored set. The admitted result keeps that folder descriptor, so later file operations use
 * openat in the folder that was checked.
 */
#include "shell/fs_scope.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "shell/file_replace.hpp"

namespace shell {
namespace {

// The folder an open descriptor stands for, as the system resolved it when it was opened.
std::optional<std::filesystem::path> folder_of(int fd) {
  std::error_code ec;
  // On Linux, the /proc/self/fd entry names the path the descriptor refers to.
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
  // The moved-from object is left with -1, so only one destructor closes the descriptor.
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
  // Wrapping the descriptor before any check makes every early return below close it.
  AdmittedPath held(fd, p.filename().string());
  const auto folder = folder_of(fd);
  if (!folder) return std::nullopt;
  std::lock_guard lock(mutex_);
  // The file name itself is compared as given, not resolved.
  if (!chosen_.contains(*folder / p.filename())) return std::nullopt;
  return held;
}

void write_text_file(const FsScope& scope, std::string_view path, std::string_view contents) {
  const auto admitted = scope.admit(path);
  if (!admitted) {
    throw std::runtime_error(
        fmt::format("forbidden path: {}, only files chosen in a file dialog of this run may be written", path));
  }
  try {
    // Mode 0644 only applies to a file not already there; an existing file keeps its own mode.
    replace_file_contents(admitted->folder(), admitted->name(), contents, 0644);
  } catch (const std::system_error& e) {
    throw std::runtime_error(fmt::format("failed to write file at path: {} with error: {}", path, e.code().message()));
  }
}

}  // namespace shell
