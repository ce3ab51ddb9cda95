// "plugin:fs|write_text_file": {"path": <absolute path>, "contents": <text>}, only to paths the user
// chose in a file dialog of this run.
#include "shell/plugins.hpp"

namespace shell {
namespace {

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool handle(PluginHost& host, const PluginCall& call) override {
    if (call.command != "write_text_file") return false;
    const std::string path = call.text("path");
    const std::string contents = call.text("contents");
    write_text_file(host.fs_scope(), path, contents);
    call.invocation.responder->resolve(nullptr);
    return true;
  }
};

}  // namespace

std::shared_ptr<Plugin> fs_plugin() { return std::make_shared<FsPlugin>(); }

}  // namespace shell
