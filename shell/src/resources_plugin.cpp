// "plugin:resources|close": a page releases an object that native code handed it by number.
#include <fmt/format.h>

#include "shell/plugins.hpp"

namespace shell {
namespace {

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  bool handle(PluginHost& host, const PluginCall& call) override {
    if (call.command != "close") return false;
    const std::uint32_t id = call.resource_id("rid");
    if (!host.resources().close(id)) {
      call.invocation.responder->reject(fmt::format("resource id {} is invalid", id));
    } else {
      call.invocation.responder->resolve(nullptr);
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<Plugin> resources_plugin() { return std::make_shared<ResourcesPlugin>(); }

}  // namespace shell
