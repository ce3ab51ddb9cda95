#pragma once
// The system's serial ports whose names begin with a prefix.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Full paths of the character devices under `root` (symlinks to them included) whose path begins with
// `prefix` (byte for byte), sorted byte-wise; duplicates kept. A missing root gives an empty list.
// Throws std::system_error when the root cannot be read.
std::vector<std::string> list_serial_ports(std::string_view prefix, const std::filesystem::path& root = "/dev");

}  // namespace qm
