#pragma once
// The user's SSH public keys, as the development-container hand-off sends them to a device.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A public key file holds a few hundred bytes; anything larger is no public key.
inline constexpr std::size_t max_public_key_file_bytes = 16 * 1024;

// True when `line` is one OpenSSH public key: a known key type, its base64 data naming that same type,
// and an optional comment of printable text.
bool is_one_public_key(std::string_view line);

// The trimmed texts of the files id_*.pub in <home>/.ssh, in listing order, that each read as one public
// key. A link counts only when what it finally names is a .pub file too; anything but a regular file,
// and a file past the size bound, is skipped unread.
std::vector<std::string> read_local_ssh_pubkeys(const std::filesystem::path& home);

}  // namespace qm
