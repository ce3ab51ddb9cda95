#include "ssh_public_keys.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "shell/utf8.hpp"

namespace qm {
namespace {

constexpr std::array<std::string_view, 8> key_types{"ssh-ed25519",
                                                    "ssh-rsa",
                                                    "ssh-dss",
                                                    "ecdsa-sha2-nistp256",
                                                    "ecdsa-sha2-nistp384",
                                                    "ecdsa-sha2-nistp521",
                                                    "sk-ssh-ed25519@openssh.com",
                                                    "sk-ecdsa-sha2-nistp256@openssh.com"};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// The next field up to a blank or tab; `rest` keeps what follows the blanks after it.
std::string_view take_field(std::string_view& rest) {
  const auto end = std::min(rest.find_first_of(" \t"), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  return field;
}

// The key data starts with the key type as an SSH string: a four-byte big-endian length, then the text.
bool data_names_type(std::string_view base64, std::string_view type) {
  std::vector<unsigned char> blob(base64.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (base64.empty() ||
      sodium_base642bin(blob.data(), blob.size(), base64.data(), base64.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size() || length < 4) {
    return false;
  }
  const std::uint32_t named = (std::uint32_t{blob[0]} << 24) | (std::uint32_t{blob[1]} << 16) |
                              (std::uint32_t{blob[2]} << 8) | std::uint32_t{blob[3]};
  return named == type.size() && length >= 4 + type.size() && std::equal(type.begin(), type.end(), blob.begin() + 4);
}

// The file's bytes when it is a regular file within the bound; the open never waits (a fifo, a device).
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= max_public_key_file_bytes) {
    // One byte more than the bound shows a file that grew since fstat.
    std::string bytes(max_public_key_file_bytes + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0 && got <= max_public_key_file_bytes) content = bytes.substr(0, got);
        break;
      }
      got += static_cast<std::size_t>(n);
      if (got == bytes.size()) break;
    }
  }
  ::close(fd);
  return content;
}

// A link is read only when its final target is a .pub file as well: a link from id_ed25519.pub to the
// private key id_ed25519 is skipped.
bool names_a_pub_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return !ec;
  const auto target = std::filesystem::canonical(path, ec);
  return !ec && ends_with(target.filename().string(), ".pub");
}

}  // namespace

bool is_one_public_key(std::string_view line) {
  if (!shell::is_valid_utf8(line)) return false;
  if (std::any_of(line.begin(), line.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\t') || b == 0x7f;
      })) {
    return false;
  }
  std::string_view rest = trim(line);
  const std::string_view type = take_field(rest);
  const std::string_view data = take_field(rest);
  return std::find(key_types.begin(), key_types.end(), type) != key_types.end() && data_names_type(data, type);
}

std::vector<std::string> read_local_ssh_pubkeys(const std::filesystem::path& home) {
  if (sodium_init() < 0) return {};
  std::vector<std::string> keys;
  std::error_code ec;
  std::filesystem::directory_iterator it(home / ".ssh", ec);
  if (ec) return keys;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!starts_with(name, "id_") || !ends_with(name, ".pub") || !names_a_pub_file(entry.path())) continue;
    const auto content = read_small_file(entry.path());
    if (!content) continue;
    const std::string_view key = trim(*content);
    if (!key.empty() && is_one_public_key(key)) keys.emplace_back(key);
  }
  return keys;
}

}  // namespace qm
