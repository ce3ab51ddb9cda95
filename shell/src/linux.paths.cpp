#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "shell/paths.hpp"

namespace shell::paths {
namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore relative paths.
  if (value != nullptr && value[0] == '/') return value;
  return home_dir() / fallback_below_home;
}

}  // namespace

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0]) {
    return pw->pw_dir;
  }
  throw std::runtime_error("No home directory found");
}

std::filesystem::path config_dir(std::string_view identifier) {
  return xdg_dir("XDG_CONFIG_HOME", ".config") / std::string(identifier);
}

std::filesystem::path log_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / std::string(identifier) / "logs";
}

std::filesystem::path cache_dir(std::string_view identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache") / std::string(identifier);
}

}  // namespace shell::paths
