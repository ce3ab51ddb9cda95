/*
 * Installs a downloaded program file over the installed one without ever leaving a half-written
 * file at its path. The new bytes are copied into a hidden temporary file in the same folder,
 * given the old file's permission bits, flushed, and renamed over the old path, which POSIX makes
 * one step within a file system. running_program_file finds the path to replace for the running
 * process.
 */
#include "updater_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace shell {
namespace {

std::string errno_text() { return std::strerror(errno); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the failure that a deferred close would hide.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop advances past what it took and retries
    // after a signal interruption.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InstallError(fmt::format("cannot write the new program file: {}", errno_text()));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void copy_into(int out, const std::filesystem::path& replacement) {
  Fd in(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw InstallError(fmt::format("cannot read {}: {}", replacement.string(), errno_text()));
  std::vector<char> block(1 << 16);
  while (true) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InstallError(fmt::format("cannot read {}: {}", replacement.string(), errno_text()));
    }
    if (n == 0) return;
    write_all(out, block.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

void replace_program_file(const std::filesystem::path& program, const std::filesystem::path& replacement) {
  struct stat current{};
  if (::stat(program.c_str(), &current) != 0) {
    throw InstallError(fmt::format("cannot find the installed program {}: {}", program.string(), errno_text()));
  }
  // A bare file name has an empty parent, and "." keeps the folder opened for the final fsync
  // valid.
  const std::filesystem::path folder = program.parent_path().empty() ? "." : program.parent_path();
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  // mkstemp fills in the XXXXXX of temp in place, so afterwards temp names the created file.
  Fd out(::mkstemp(temp.data()));
  if (out.get() < 0) {
    throw InstallError(fmt::format("cannot write beside {}: {}", program.string(), errno_text()));
  }
  try {
    copy_into(out.get(), replacement);
    // The mask keeps the permission bits, including setuid, setgid and sticky, and drops the
    // file-type bits of st_mode.
    if (::fchmod(out.get(), current.st_mode & 07777) != 0) {
      throw InstallError(fmt::format("cannot set the new program file's permissions: {}", errno_text()));
    }
    // The data must reach the disk before the rename makes the name point at it.
    if (::fsync(out.get()) != 0 || !out.close()) {
      throw InstallError(fmt::format("cannot flush the new program file: {}", errno_text()));
    }
    if (::rename(temp.c_str(), program.c_str()) != 0) {
      throw InstallError(fmt::format("cannot replace {}: {}", program.string(), errno_text()));
    }
  } catch (...) {
    ::unlink(temp.c_str());
    // On any failure before the rename completes, the temporary file is removed and the error
    // propagates unchanged.
    throw;
  }
  // The rename itself reaches the disk only with the folder.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure to open or flush the folder is ignored, because the replacement has already taken
  // place.
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::filesystem::path running_program_file() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) throw InstallError(fmt::format("cannot find the running program: {}", error.message()));
  constexpr std::string_view deleted = " (deleted)";
  // Once the file has been renamed over, the kernel reports the running executable's path with "
  // (deleted)" appended. Cutting the suffix gives the path where the new file now lives.
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace shell
