#pragma once
// Replacing a file's contents as one step: the new bytes go to a temporary file beside it, which is then
// renamed over it. A write that fails (a full disk, a folder that takes no new file) leaves the earlier
// file as it was and no temporary file behind; a reader never sees half of either.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// `name` in the folder open as `folder` (a descriptor usable with the *at() calls, O_PATH will do). An
// existing file keeps its permission bits; a new one gets `new_mode` less the umask. Throws
// std::system_error carrying the system's error.
void replace_file_contents(int folder, const std::string& name, std::string_view bytes, mode_t new_mode = 0666);

// The same for a path; a relative one is taken from the working folder.
void replace_file_contents(const std::filesystem::path& path, std::string_view bytes, mode_t new_mode = 0666);

}  // namespace shell
