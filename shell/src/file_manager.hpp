#pragma once
// The desktop's file manager.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shell {

// Shows the item selected in its folder through the file manager's D-Bus interface, or, when no file
// manager answers, opens the folder with the system's handler. `done` gets the failure's text, or
// nullopt; it runs on the main thread, now or later. Main thread only.
void reveal_in_file_manager(const std::filesystem::path& item, std::function<void(std::optional<std::string>)> done);

}  // namespace shell
