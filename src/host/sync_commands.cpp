/*
 * Holds the synchronous commands the router runs on the main thread, and the helpers behind two of
 * them: a PATH search for a program and a scan of <home>/.ssh for id_*.pub files. Each command
 * lambda reads its arguments from the CommandContext and returns a json value. The device list is
 * copied under its state's mutex before it becomes json, and a home directory that cannot be found
 * turns into a CommandError.
 */
#include "sync_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/environment.hpp"
#include "discovery/devices_state.hpp"
#include "shell/paths.hpp"
#include "shell/utf8.hpp"

namespace qm {
namespace {

// stat follows links, so a link to an executable regular file counts. access with X_OK checks
// whether the calling user may run it, which the mode bits alone do not show.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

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

}  // namespace

bool is_program_installed(std::string_view program) {
  if (program.empty()) return false;
  // Any slash makes the name a path, and a relative one is taken against the current directory;
  // PATH is not consulted then.
  if (program.find('/') != std::string_view::npos) return is_executable_file(std::string(program));
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view dirs(path);
  // Walks PATH entry by entry and stops at the first executable match; for "/a::/b" the entries
  // are "/a", "" (the current directory) and "/b".
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty PATH entry means the current directory.
    std::filesystem::path candidate = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
    if (is_executable_file(candidate / std::string(program))) return true;
    // The last entry has no colon after it, so the search ends here once that entry has been
    // checked.
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

std::vector<std::string> read_local_ssh_pubkeys(const std::filesystem::path& home) {
  std::vector<std::string> keys;
  std::error_code ec;
  std::filesystem::directory_iterator it(home / ".ssh", ec);
  if (ec) return keys;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // The match is case-sensitive, so a name such as ID_x.pub is skipped.
    if (!starts_with(name, "id_") || !ends_with(name, ".pub")) continue;
    // Only regular files: a fifo or a device would block the window.
    std::error_code type_ec;
    if (!std::filesystem::is_regular_file(entry.path(), type_ec)) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    if (!file) continue;
    std::ostringstream content;
    content << file.rdbuf();
    // bad() marks a read error; an empty file only yields empty text and is dropped after
    // trimming.
    if (file.bad()) continue;
    const std::string text = content.str();
    // Text that is not valid UTF-8 is skipped, whole.
    if (!shell::is_valid_utf8(text)) continue;
    std::string_view key = trim(text);
    if (!key.empty()) keys.emplace_back(key);
  }
  return keys;
}

void register_sync_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("is_expert_mode", K::Synchronous, [](CommandContext&) { return json(is_expert_mode()); });
  table.add("update_check_policy", K::Synchronous, [](CommandContext&) { return json(update_check_policy()); });
  table.add("is_program_installed", K::Synchronous,
            [](CommandContext& c) { return json(is_program_installed(c.args.text("program"))); });
  table.add("get_discovered_qm4200", K::Synchronous, [](CommandContext& c) {
    auto& state = c.state<Qm4200DevicesState>();
    std::vector<DiscoveredDevice> copy;
    {
      std::lock_guard lock(state.mutex);
      copy = state.devices;
    }
    json out = json::array();
    for (const auto& device : copy) out.push_back(to_json(device));
    return out;
  });
  table.add("read_local_ssh_pubkeys", K::Synchronous, [](CommandContext&) {
    std::filesystem::path home;
    // A failure to find the home directory becomes a CommandError with the exception's message, so
    // the caller gets a rejection and not an empty list.
    try {
      home = shell::paths::home_dir();
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
    return json(read_local_ssh_pubkeys(home));
  });
}

}  // namespace qm
