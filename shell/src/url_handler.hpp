#pragma once
// The system's handler for URLs (the desktop's browser, mail program, editor).
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Hands the URL to the system's handler; the handler's error text when that fails.
std::optional<std::string> open_with_system_handler(std::string_view url);

}  // namespace shell
