#pragma once
// A plug-in of the shell: a group of page commands ("plugin:<group>|<command>"), scripts injected into
// every page, and hooks into the life of windows and of the application.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/context.hpp"
#include "shell/fs_scope.hpp"
#include "shell/ipc.hpp"
#include "shell/permission.hpp"
#include "shell/resources.hpp"
#include "shell/window.hpp"

namespace shell {

// What the running application offers its plug-ins. Used on the main thread unless stated otherwise.
class PluginHost : public AppHandle {
 public:
  virtual const Context& context() const = 0;
  // Paths the user chose in a file dialog of this run.
  virtual FsScope& fs_scope() = 0;
  virtual ResourceTable& resources() = 0;
  // Runs the exit hooks of every plug-in, flushes the log and ends the process with the code.
  [[noreturn]] virtual void exit(int code) = 0;
  // Runs the exit hooks, then replaces the process with a fresh start of the same program.
  [[noreturn]] virtual void restart() = 0;
};

// One page call of a plug-in command that the permission check admitted.
struct PluginCall {
  std::string_view command;  // the part after "plugin:<group>|"
  const Invocation& invocation;
  ResolvedScopes scopes;  // the applying grants' command scopes plus the plug-in's global scope

  // The call's JSON arguments; an empty object for a bytes payload.
  const json& args() const;
  // A member of the arguments, or nullptr when it is missing or null.
  const json* find(std::string_view key) const;
  // A required text member. Throws std::invalid_argument with the argument-error text.
  std::string text(std::string_view key) const;
  // A resource id (see ResourceTable) passed as the member. Throws std::invalid_argument with the
  // argument-error text.
  std::uint32_t resource_id(std::string_view key) const;
  // The channel passed as the member. Throws std::invalid_argument with the argument-error text.
  std::uint64_t channel_id(std::string_view key) const;
  [[noreturn]] void fail_argument(std::string_view key, std::string_view cause) const;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The command group, e.g. "dialog" for "plugin:dialog|open".
  virtual std::string_view name() const = 0;
  // Called once while the application is built, in registration order. Throws to fail the build; the
  // exception's text describes the fault.
  virtual void setup(PluginHost& /*host*/) {}
  // Scripts added to every page at document start, after the shell's own bridge.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Runs an admitted command on the main thread; answers through call.invocation.responder, now or
  // later. False when the plug-in does not offer the command.
  virtual bool handle(PluginHost& /*host*/, const PluginCall& /*call*/) { return false; }
  // A window was created (still hidden unless its configuration says visible).
  virtual void on_window_created(PluginHost& /*host*/, Window& /*window*/) {}
  // Called before the application's own window-event hook.
  virtual void on_window_event(PluginHost& /*host*/, Window& /*window*/, const WindowEvent& /*event*/) {}
  // The windows are asked to close (by the user, the window manager, a signal or an automation client):
  // end whatever would hold the close back, such as an open modal dialog, answering its call as
  // cancelled.
  virtual void on_close_requested(PluginHost& /*host*/) {}
  // The page of a window went away while the application runs on: its process ended (a crash), or a
  // newly loaded page replaced it (a reload). Whatever the old page had set going is now nobody's.
  virtual void on_page_gone(PluginHost& /*host*/, std::string_view /*window_label*/) {}
  // The application is about to end.
  virtual void on_exit(PluginHost& /*host*/) {}
};

}  // namespace shell
