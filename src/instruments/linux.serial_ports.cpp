#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "serial_ports.hpp"

namespace qm {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_character_device(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);  // follows symlinks
}

}  // namespace

std::vector<std::string> list_serial_ports(std::string_view prefix, const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> ports;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return ports;
    throw std::system_error(ec);
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string path = it->path().string();
    std::error_code type_ec;
    // Only descend where a matching path can be.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec) && !starts_with(path, prefix) &&
        !starts_with(prefix, path + "/")) {
      it.disable_recursion_pending();
      continue;
    }
    if (starts_with(path, prefix) && is_character_device(path)) ports.push_back(path);
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace qm
