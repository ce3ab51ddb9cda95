// The logging plug-in: installs the application log and takes the pages' records.
#include <stdexcept>

#include "shell/paths.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {

// Pages name levels by number (1 trace … 5 error) or by name.
std::optional<log::Level> page_level(const json& value) {
  if (value.is_number_unsigned()) {
    switch (value.get<std::uint64_t>()) {
      case 1: return log::Level::Trace;
      case 2: return log::Level::Debug;
      case 3: return log::Level::Info;
      case 4: return log::Level::Warn;
      case 5: return log::Level::Error;
      default: return std::nullopt;
    }
  }
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (log::Level level :
         {log::Level::Trace, log::Level::Debug, log::Level::Info, log::Level::Warn, log::Level::Error}) {
      std::string lower(log::level_name(level));
      for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
      if (name == lower) return level;
    }
  }
  return std::nullopt;
}

class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(LogPluginSettings settings) : settings_(std::move(settings)) {}
  std::string_view name() const override { return "log"; }

  void setup(PluginHost& host) override {
    const Context& context = host.context();
    const std::string file_name = settings_.file_name.empty() ? context.product_name + ".log" : settings_.file_name;
    log::Settings s;
    s.level = settings_.level;
    s.max_file_size = settings_.max_file_size;
    s.formatter = settings_.formatter;
    s.log_file = paths::log_dir(context.identifier) / file_name;
    log::install(std::move(s));
  }

  bool handle(PluginHost&, const PluginCall& call) override {
    if (call.command != "log") return false;
    const json* level_value = call.find("level");
    const auto level = level_value != nullptr ? page_level(*level_value) : std::nullopt;
    if (!level) call.fail_argument("level", "expected a level from 1 (trace) to 5 (error)");
    const std::string message = call.text("message");
    const json* location = call.find("location");
    std::string target = "webview";
    if (location != nullptr && location->is_string() && !location->get_ref<const std::string&>().empty()) {
      target += ":" + location->get<std::string>();
    }
    log::dispatch(*level, target, message);
    call.invocation.responder->resolve(nullptr);
    return true;
  }

 private:
  LogPluginSettings settings_;
};

}  // namespace

std::shared_ptr<Plugin> log_plugin(LogPluginSettings settings) {
  if (!settings.formatter) throw std::invalid_argument("the log plug-in needs a line formatter");
  return std::make_shared<LogPlugin>(std::move(settings));
}

}  // namespace shell
