#include "machine_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/paths.hpp"
#include "ssh_public_keys.hpp"

namespace qm {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool is_program_installed(std::string_view program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string_view::npos) return is_executable_file(std::string(program));
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view dirs(path);
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty PATH entry means the current directory.
    std::filesystem::path candidate = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
    if (is_executable_file(candidate / std::string(program))) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

void register_machine_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("is_program_installed", K::Synchronous,
            [](CommandContext& c) { return json(is_program_installed(c.args.text("program"))); });
  // A task of its own: a folder on a slow or stalled file system must not hold the window.
  table.add("read_local_ssh_pubkeys", K::Asynchronous, [](CommandContext&) {
    std::filesystem::path home;
    try {
      home = shell::paths::home_dir();
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
    return json(read_local_ssh_pubkeys(home));
  });
}

}  // namespace qm
