#pragma once
// The system's serial ports whose names begin with a prefix.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Full paths under `root` (symlinks such as /dev/serial/by-id/* included) whose path begins with
// `prefix` (byte for byte) and that are serial ports, sorted byte-wise; duplicates kept. A serial port
// is a terminal with a serial driver behind it, as `devices` (the kernel's character devices by
// number) describes it, or a pseudo-terminal, the form virtual and bridged serial lines take. A missing
// root gives an empty list. Throws std::system_error when the folders cannot be read.
std::vector<std::string> list_serial_ports(std::string_view prefix, const std::filesystem::path& root = "/dev",
                                           const std::filesystem::path& devices = "/sys/dev/char");

}  // namespace qm
