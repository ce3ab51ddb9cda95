/*
 * Builds the shell's start-up Context from constants compiled into the program: the application
 * JSON is read into an AppConfig and the capabilities JSON becomes a shared Authority, then their
 * fields, the window icon and the moved-in asset table are copied into the context.
 */
#include "app/app_context.hpp"

#include <stdexcept>

#include "config/app_config.hpp"
#include "config/built_in.hpp"

namespace qm {

shell::Context build_app_context(std::unique_ptr<const shell::AssetTable> assets) {
  // Both documents were checked by the build; a failure here means the program itself is broken.
  config::AppConfig app;
  std::shared_ptr<const shell::Authority> authority;
  try {
    app = config::read_app_config(shell::json::parse(config::app_json));
    authority = std::make_shared<const shell::Authority>(shell::json::parse(config::capabilities_json));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("built-in configuration: ") + e.what());
  }

  shell::Context context;
  context.product_name = app.product_name;
  context.version = app.version;
  context.identifier = app.identifier;
  context.package = app.package;
  context.windows = app.windows;
  context.assets = std::move(assets);
  context.authority = std::move(authority);
  context.plugin_config = app.plugins;
  context.window_icon =
      shell::Icon{config::window_icon.width, config::window_icon.height, std::string(config::window_icon.rgba)};
  return context;
}

}  // namespace qm
