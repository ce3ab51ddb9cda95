/*
 * Replaces a file's contents by writing a new file beside it and renaming it over the old one, so
 * readers see either the old bytes or the new ones whole. The temporary file is created
 * exclusively, given the old file's permissions, written, synced and closed before the rename, and
 * removed again on any failure. The folder is synced last. The path overload opens the parent
 * folder and hands its descriptor to the folder-based one.
 */
#include "shell/file_replace.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace shell {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A name of its own beside the target, hidden, within the folder's name length.
std::string temporary_name(const std::string& name, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::string tail = fmt::format(".{}-{}-{}.part", ::getpid(), counter++, attempt);
  // Cutting the name to the room left keeps "." plus name plus tail within NAME_MAX; the pid and
  // the process-wide counter keep temporary names apart across processes and threads.
  const std::size_t room = NAME_MAX - 1 - tail.size();
  return "." + name.substr(0, room) + tail;
}

void write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write");
    }
    written += static_cast<std::size_t>(n);
  }
}

// The rename is on the disk only once the folder is; a folder that cannot be synced is no failure.
void sync_folder(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void replace_file_contents(int folder, const std::string& name, std::string_view bytes, mode_t new_mode) {
  struct stat existing {};
  // Flag 0 follows symlinks, so an existing mode is taken from the file the name resolves to.
  const bool exists = ::fstatat(folder, name.c_str(), &existing, 0) == 0;
  if (exists && S_ISDIR(existing.st_mode)) fail(EISDIR, "replace " + name);

  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temporary = temporary_name(name, attempt);
    fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode);
    // Only EEXIST is retried, with a fresh name each time, up to attempt 16.
    if (fd < 0 && (errno != EEXIST || attempt == 16)) fail(errno, "create a temporary file beside " + name);
  }
  try {
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) fail(errno, "keep the permissions of " + name);
    write_all(fd, bytes);
    if (::fsync(fd) != 0) fail(errno, "write");
    const int closed = ::close(fd);
    fd = -1;
    // A close interrupted by a signal is not counted as a write failure.
    if (closed != 0 && errno != EINTR) fail(errno, "write");
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) fail(errno, "replace " + name);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder, temporary.c_str(), 0);
    throw;
  }
  sync_folder(folder);
}

void replace_file_contents(const std::filesystem::path& path, std::string_view bytes, mode_t new_mode) {
  if (!path.has_filename()) fail(EISDIR, "replace " + path.string());
  const std::filesystem::path parent = path.parent_path();
  const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail(errno, "open the folder of " + path.string());
  try {
    replace_file_contents(folder, path.filename().string(), bytes, new_mode);
  } catch (...) {
    ::close(folder);
    throw;
  }
  ::close(folder);
}

}  // namespace shell
