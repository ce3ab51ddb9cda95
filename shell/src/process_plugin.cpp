// "plugin:process|exit" and "plugin:process|restart".
#include <climits>

#include "shell/plugins.hpp"

namespace shell {
namespace {

// Serves the restart and exit commands by calling into the host; handle returns false for every
// command, handled or not.
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  bool handle(PluginHost& host, const PluginCall& call) override {
    if (call.command == "restart") host.restart();
    if (call.command == "exit") {
      const json* code = call.find("code");
      // Without a code, or with code set to null, exit uses 0.
      int value = 0;
      if (code != nullptr) {
        // An integer outside int range such as 2147483648, or a non-integer such as 1.5, is
        // refused before the host is called.
        if (!code->is_number_integer() || code->get<std::int64_t>() < INT_MIN || code->get<std::int64_t>() > INT_MAX) {
          call.fail_argument("code", "expected a 32-bit exit code");
        }
        value = static_cast<int>(code->get<std::int64_t>());
      }
      host.exit(value);
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<Plugin> process_plugin() { return std::make_shared<ProcessPlugin>(); }

}  // namespace shell
