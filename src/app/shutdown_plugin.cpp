/*
 * Provides the shell plug-in whose exit hook cancels background tasks through a shared
 * std::stop_source and then waits a bounded time for them.
 */
#include "shutdown_plugin.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace qm {
namespace {

class ShutdownPlugin final : public shell::Plugin {
 public:
  ShutdownPlugin(std::stop_source tasks, std::chrono::milliseconds wait) : tasks_(std::move(tasks)), wait_(wait) {}

  std::string_view name() const override { return "shutdown"; }

  void on_exit(shell::PluginHost&) override {
    // Closing the window has asked already; any other way out asks here.
    tasks_.request_stop();
    // wait_for_tasks returns false when the wait runs out first; exit then goes on, and only a
    // debug line records it.
    if (!runtime::wait_for_tasks(wait_)) log_debug("Background tasks still running at exit");
  }

 private:
  std::stop_source tasks_;
  std::chrono::milliseconds wait_;
};

}  // namespace

std::shared_ptr<shell::Plugin> shutdown_plugin(std::stop_source background_tasks, std::chrono::milliseconds wait) {
  return std::make_shared<ShutdownPlugin>(std::move(background_tasks), wait);
}

}  // namespace qm
