/*
 * Opens a URL with the desktop's default handler, in an environment without the page-process
 * settings this process set for itself. Returns std::nullopt on success, otherwise GLib's error
 * message or a "no handler" text.
 */
#include <gio/gio.h>

#include "gtk.page_process_env.hpp"
#include "url_handler.hpp"

namespace shell {

std::optional<std::string> open_with_system_handler(std::string_view url) {
  const std::string text(url);
  GAppLaunchContext* context = g_app_launch_context_new();
  leave_out_page_process_environment(context);
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(text.c_str(), context, &error) != FALSE;
  g_object_unref(context);
  if (opened) return std::nullopt;
  std::string message = error != nullptr ? error->message : "no handler for " + text;
  g_clear_error(&error);
  return message;
}

}  // namespace shell
