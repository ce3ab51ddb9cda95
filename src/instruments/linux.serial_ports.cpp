#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "serial_ports.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Unix98 pseudo-terminal slaves (/dev/pts/N) have these majors; they have no entry of their own under
// the device numbers.
bool is_pseudo_terminal(dev_t device) { return ::major(device) >= 136 && ::major(device) <= 143; }

// A terminal with hardware behind it, unlike consoles, virtual terminals, /dev/tty or /dev/ptmx, and
// unlike the character devices of other kinds. A legacy serial port that the kernel probed and found
// no UART at has type 0.
bool is_serial_terminal(dev_t device, const fs::path& devices) {
  const fs::path entry = devices / (std::to_string(::major(device)) + ":" + std::to_string(::minor(device)));
  std::error_code ec;
  if (!fs::exists(entry / "device", ec)) return false;
  if (fs::canonical(entry / "subsystem", ec).filename() != "tty" || ec) return false;
  std::ifstream type(entry / "type");
  int port_type = -1;
  return !(type >> port_type) || port_type != 0;
}

bool is_serial_port(const std::string& path, const fs::path& devices) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;  // follows symlinks
  return is_pseudo_terminal(st.st_rdev) || is_serial_terminal(st.st_rdev, devices);
}

}  // namespace

std::vector<std::string> list_serial_ports(std::string_view prefix, const fs::path& root, const fs::path& devices) {
  std::vector<std::string> ports;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return ports;
    throw std::system_error(ec);
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    std::error_code type_ec;
    // Only descend where a matching path can be.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec) && !starts_with(path, prefix) &&
        !starts_with(prefix, path + "/")) {
      it.disable_recursion_pending();
      continue;
    }
    if (starts_with(path, prefix) && is_serial_port(path, devices)) ports.push_back(path);
  }
  // A folder that could not be read part-way would leave the list short without saying so.
  if (ec) throw std::system_error(ec);
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace qm
