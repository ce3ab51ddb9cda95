#pragma once
// The application: plug-ins registered in order, shared states, the page command handler, hooks, and
// the window event loop on the main thread.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "shell/plugin.hpp"
#include "shell/state_store.hpp"
#include "shell/window.hpp"

namespace shell {

// Handles a page's call of a command without the "plugin:" prefix. False when it does not know the
// name; the shell then answers "Command <name> not found".
using CommandHandler = std::function<bool(AppHandle&, Invocation)>;
// Called once when the event loop starts, right after the windows of the configuration exist.
using SetupHook = std::function<void(AppHandle&)>;
// Called on the main thread for every event of every window, after the plug-ins saw it.
using WindowEventHook = std::function<void(Window&, const WindowEvent&)>;

// Building the application failed; what() describes why.
class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::shared_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states().manage(std::move(state));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);

  // Prepares the window system and sets up every plug-in in registration order. Throws BuildError.
  // Main thread only.
  std::unique_ptr<App> build(Context context);

 private:
  StateStore& states();
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App : public PluginHost {
 public:
  ~App() override;

  // Creates the configured windows, calls the set-up hook and runs the event loop. The process ends
  // when the last window has closed. A window that cannot be created ends the process with
  // "Failed to setup app: <description>".
  [[noreturn]] void run();

  void emit(const std::string& event, const json& payload) override;
  StateStore& states() override;
  const Context& context() const override;
  FsScope& fs_scope() override;
  ResourceTable& resources() override;
  [[noreturn]] void exit(int code) override;
  [[noreturn]] void restart() override;

  struct Impl;

 private:
  friend class Builder;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when the program was started with "--automation" (driven by WebKitWebDriver); the only
// command-line flag the shell accepts.
bool automation_requested();

}  // namespace shell
