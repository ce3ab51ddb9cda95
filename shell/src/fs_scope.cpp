#include "shell/fs_scope.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace shell {
namespace {

// Chosen paths are absolute; "." and ".." are folded so that a path written another way still matches
// exactly one chosen file and nothing beside it.
std::filesystem::path normal_form(const std::filesystem::path& path) { return path.lexically_normal(); }

}  // namespace

void FsScope::allow(const std::filesystem::path& path) {
  if (!path.is_absolute()) return;
  std::lock_guard lock(mutex_);
  chosen_.insert(normal_form(path));
}

bool FsScope::admits(std::string_view path) const {
  const std::filesystem::path p{std::string(path)};
  if (path.empty() || !p.is_absolute()) return false;
  std::lock_guard lock(mutex_);
  return chosen_.contains(normal_form(p));
}

void write_text_file(const FsScope& scope, std::string_view path, std::string_view contents) {
  if (!scope.admits(path)) {
    throw std::runtime_error(fmt::format(
        "forbidden path: {}, only files chosen in a file dialog of this run may be written", path));
  }
  const std::string file(path);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(fmt::format("failed to open file at path: {} with error: {}", path, std::strerror(errno)));
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      throw std::runtime_error(fmt::format("failed to write file at path: {} with error: {}", path, std::strerror(saved)));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    throw std::runtime_error(fmt::format("failed to write file at path: {} with error: {}", path, std::strerror(errno)));
  }
}

}  // namespace shell
