// "plugin:opener|open_url" through the system's URL handler, and the script that sends links meant
// to leave the app there too.
#include <fmt/format.h>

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
    if (call.command != "open_url") return false;
    // The program that opens the URL is always the system's choice: a page's "with" is ignored.
    const std::string url = call.text("url");
    if (!call.scopes.admits("url", url)) {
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
  bool link_clicks_;
};

}  // namespace

std::shared_ptr<Plugin> opener_plugin(bool link_clicks) { return std::make_shared<OpenerPlugin>(link_clicks); }

}  // namespace shell
