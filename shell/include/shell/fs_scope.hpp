#pragma once
// The paths that the file-system plug-in may touch: exactly those the user chose in a file dialog of
// this run. A path is compared by its folder as the system resolves it, links and all, so no link
// leads a page to a file that was never chosen. Safe from any thread.
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace shell {

// A path the scope admitted, held by its open folder: whatever is read or written through it is the
// file that was compared, even when a link on the way is changed afterwards.
class AdmittedPath {
 public:
  AdmittedPath(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  AdmittedPath(AdmittedPath&& other) noexcept;
  AdmittedPath& operator=(AdmittedPath&&) = delete;
  AdmittedPath(const AdmittedPath&) = delete;
  ~AdmittedPath();

  // The folder (an O_PATH descriptor) and the file's name in it, for the *at() calls.
  int folder() const { return folder_; }
  const std::string& name() const { return name_; }
  // openat() on the file in its folder: a descriptor, or -1 with errno set.
  int open(int flags, mode_t mode = 0) const;

 private:
  int folder_;
  std::string name_;
};

class FsScope {
 public:
  // Records a path the user chose (open or save dialog).
  void allow(const std::filesystem::path& path);
  // The path, written as the page gave it, held by its folder when it names a chosen path: absolute,
  // in normal form (no "." or ".." part, a name at its end) and in a folder that resolves to the one
  // a chosen path is in.
  std::optional<AdmittedPath> admit(std::string_view path) const;
  bool admits(std::string_view path) const { return admit(path).has_value(); }

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> chosen_;  // resolved folder, then the chosen name
};

// Writes the text to a path the scope admits, replacing the file. Throws std::runtime_error with the
// text the page gets: a refusal when the path was not chosen, or the write's failure.
void write_text_file(const FsScope& scope, std::string_view path, std::string_view contents);

}  // namespace shell
