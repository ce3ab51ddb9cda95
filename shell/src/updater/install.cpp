/*
 * Replaces the installed program file with a new one by rename and finds the running program's own
 * file. replace_program_file copies the old file's permissions onto the replacement, flushes it,
 * renames it over the program and flushes the folder, in that order. Fd closes descriptors on
 * every exit path and lets a close failure be reported.
 */
#include "install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace shell {
namespace {

std::string errno_text() { return std::strerror(errno); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // A negative descriptor, as from a failed open, is never closed.
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the failure that a deferred close would hide.
  bool close() {
    // fd_ is cleared first so the destructor does not close the same descriptor a second time.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

void replace_program_file(const std::filesystem::path& program, const std::filesystem::path& replacement) {
  struct stat current {};
  // Checked before anything is touched, so a missing program leaves the replacement as it was.
  if (::stat(program.c_str(), &current) != 0) {
    throw InstallError(fmt::format("cannot find the installed program {}: {}", program.string(), errno_text()));
  }
  // A bare file name has an empty parent, which cannot be opened as a folder; "." stands for the
  // current one.
  const std::filesystem::path folder = program.parent_path().empty() ? "." : program.parent_path();
  Fd file(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw InstallError(fmt::format("cannot open {}: {}", replacement.string(), errno_text()));
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits of
  // st_mode.
  if (::fchmod(file.get(), current.st_mode & 07777) != 0) {
    throw InstallError(fmt::format("cannot set the new program file's permissions: {}", errno_text()));
  }
  // The data must be on disk before the rename, or a crash could leave the program's name pointing
  // at an unwritten file.
  if (::fsync(file.get()) != 0 || !file.close()) {
    throw InstallError(fmt::format("cannot flush the new program file: {}", errno_text()));
  }
  if (::rename(replacement.c_str(), program.c_str()) != 0) {
    throw InstallError(fmt::format("cannot replace {}: {}", program.string(), errno_text()));
  }
  // The rename itself reaches the disk only with the folder.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has already happened, so a folder that cannot be opened or flushed does not become
  // an error.
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::filesystem::path running_program_file() {
  std::error_code error;
  // Linux keeps this link to the running executable's path.
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) throw InstallError(fmt::format("cannot find the running program: {}", error.message()));
  constexpr std::string_view deleted = " (deleted)";
  // Once the running file has been renamed over, the link text ends in " (deleted)"; e.g.
  // "/opt/app/shell (deleted)" becomes "/opt/app/shell".
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace shell
