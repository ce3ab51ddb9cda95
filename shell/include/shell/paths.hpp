#pragma once
// The per-user folders of an application, named after its identifier.
#include <filesystem>
#include <string_view>

namespace shell::paths {

// The user's home folder; throws std::runtime_error when it cannot be determined.
std::filesystem::path home_dir();
// Where per-user configuration lives (window state).
std::filesystem::path config_dir(std::string_view identifier);
// Where the application's log file lives.
std::filesystem::path log_dir(std::string_view identifier);
// Where the application keeps files it can make again (the Windows stand-in is local app data).
std::filesystem::path cache_dir(std::string_view identifier);

}  // namespace shell::paths
