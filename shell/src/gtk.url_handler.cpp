#include <gio/gio.h>

#include "url_handler.hpp"

namespace shell {

std::optional<std::string> open_with_system_handler(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return std::nullopt;
  std::string message = error != nullptr ? error->message : "no handler for " + text;
  g_clear_error(&error);
  return message;
}

}  // namespace shell
