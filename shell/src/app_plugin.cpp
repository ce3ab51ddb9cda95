// "plugin:app|...": the application's identity as the built-in configuration states it.
//   name, version, identifier, shell_version -> text; bundle_type -> null (not run from an installer
//   bundle); supports_multiple_windows -> true;
//   register_listener {"event", "handler"} / remove_listener {"event", "channelId"} -> null. The shell
//   raises no application-level events on this desktop, so a listener never hears anything.
#include <algorithm>
#include <mutex>
#include <vector>

#include "shell/plugins.hpp"

namespace shell {
namespace {

constexpr const char* shell_version = "1.0.0";

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(PluginHost& host, const PluginCall& call) override {
    const Context& context = host.context();
    const auto& responder = call.invocation.responder;
    const std::string_view c = call.command;
    if (c == "name") {
      responder->resolve(context.product_name);
    } else if (c == "version") {
      responder->resolve(context.version);
    } else if (c == "identifier") {
      responder->resolve(context.identifier);
    } else if (c == "shell_version") {
      responder->resolve(shell_version);
    } else if (c == "bundle_type") {
      responder->resolve(nullptr);
    } else if (c == "supports_multiple_windows") {
      responder->resolve(true);
    } else if (c == "register_listener") {
      const std::string event = call.text("event");
      const std::uint64_t channel = call.channel_id("handler");
      std::lock_guard lock(mutex_);
      listeners_.emplace_back(event, channel);
      responder->resolve(nullptr);
    } else if (c == "remove_listener") {
      const std::string event = call.text("event");
      const json* id = call.find("channelId");
      if (id == nullptr || !id->is_number_unsigned()) call.fail_argument("channelId", "expected a channel id");
      std::lock_guard lock(mutex_);
      std::erase(listeners_, std::pair{event, id->get<std::uint64_t>()});
      responder->resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::uint64_t>> listeners_;
};

}  // namespace

std::shared_ptr<Plugin> app_plugin() { return std::make_shared<AppPlugin>(); }

}  // namespace shell
