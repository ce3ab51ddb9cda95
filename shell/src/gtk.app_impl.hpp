#pragma once
// The running application's private parts, shared by the GTK window and the WebKitGTK web view.
#include <memory>
#include <string>
#include <vector>

#include "main_queue.hpp"
#include "shell/app.hpp"

namespace shell {

class GtkAppWindow;

struct App::Impl {
  App* app = nullptr;
  Context context;
  StateStore states;
  std::vector<std::shared_ptr<Plugin>> plugins;  // the shell's own first, then in registration order
  CommandHandler command_handler;
  SetupHook setup_hook;
  WindowEventHook window_event_hook;
  FsScope fs_scope;
  ResourceTable resources;
  bool automation = false;
  std::string bridge_token;  // only the shell's own bridge script knows it
  std::vector<std::unique_ptr<GtkAppWindow>> windows;
  bool exiting = false;
  bool closing_on_signal = false;

  static MainQueue& main_queue();

  // A page's call, on the main thread: plug-in commands pass the permission check, others go to the
  // command handler.
  void dispatch(Invocation invocation);
  // Delivers an event to the listeners of every page, or of the windows with `window_label`.
  void deliver_event(const std::string& event, const json& payload, const std::string* window_label);

  // Ends what would hold a close back (open dialogs); called before any window is closed.
  void end_modal_dialogs();
  void window_close_requested(GtkAppWindow& window, const std::shared_ptr<CloseGate>& gate);
  void window_destroyed(GtkAppWindow& window);
  [[noreturn]] void end_process(int code);
  void run_exit_hooks();
};

// The shell's own events plug-in, always present.
std::shared_ptr<Plugin> event_plugin(App::Impl& app);
// The shell's own window queries, always present.
std::shared_ptr<Plugin> window_plugin(App::Impl& app);

}  // namespace shell
