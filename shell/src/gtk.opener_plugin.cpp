// "plugin:opener|open_url" {"url"} through the system's URL handler, "plugin:opener|reveal_item_in_dir"
// {"path"} through the desktop's file manager, and the script that sends links meant to leave the app
// to the system's handler too.
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "file_manager.hpp"

#include "scripts/opener_links.hpp"
#include "shell/plugins.hpp"
#include "url_handler.hpp"

namespace shell {
namespace {

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(bool link_clicks) : link_clicks_(link_clicks) {}
  std::string_view name() const override { return "opener"; }

  std::vector<std::string> page_scripts() const override {
    if (!link_clicks_) return {};
    return {std::string(scripts::opener_links)};
  }

  bool handle(PluginHost&, const PluginCall& call) override {
    if (call.command == "reveal_item_in_dir") {
      reveal(call);
      return true;
    }
    if (call.command != "open_url") return false;
    // The program that opens the URL is always the system's choice: a page's "with" is ignored.
    const std::string url = call.text("url");
    // A control character could end the URL early for the handler, or smuggle in a second argument.
    const bool has_control =
        std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (has_control || !call.scopes.admits("url", url)) {
      call.invocation.responder->reject(fmt::format("Not allowed to open url {}", url));
      return true;
    }
    if (auto error = open_with_system_handler(url)) {
      call.invocation.responder->reject(fmt::format("Failed to open url {}: {}", url, *error));
    } else {
      call.invocation.responder->resolve(nullptr);
    }
    return true;
  }

 private:
  static void reveal(const PluginCall& call) {
    const std::filesystem::path path(call.text("path"));
    std::error_code ec;
    if (!path.is_absolute() || !std::filesystem::exists(path, ec)) {
      throw std::runtime_error(fmt::format("path does not exist: {}", path.string()));
    }
    // "dir/" names the folder dir, to be shown in its parent like "dir", not opened itself.
    std::filesystem::path item = path.lexically_normal();
    if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();
    reveal_in_file_manager(item, [responder = call.invocation.responder](std::optional<std::string> error) {
      if (error) {
        responder->reject(fmt::format("Failed to reveal item: {}", *error));
      } else {
        responder->resolve(nullptr);
      }
    });
  }

  bool link_clicks_;
};

}  // namespace

std::shared_ptr<Plugin> opener_plugin(bool link_clicks) { return std::make_shared<OpenerPlugin>(link_clicks); }

}  // namespace shell
