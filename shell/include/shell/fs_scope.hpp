#pragma once
// The paths that the file-system plug-in may touch: exactly those the user chose in a file dialog of
// this run. Safe from any thread.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace shell {

class FsScope {
 public:
  // Records a path the user chose (open or save dialog).
  void allow(const std::filesystem::path& path);
  // True when the path, written as the page gave it, names a chosen path.
  bool admits(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> chosen_;
};

// Writes the text to a path the scope admits, replacing the file. Throws std::runtime_error with the
// text the page gets: a refusal when the path was not chosen, or the write's failure.
void write_text_file(const FsScope& scope, std::string_view path, std::string_view contents);

}  // namespace shell
