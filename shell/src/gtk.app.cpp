/*
 * Builds and runs the GTK and WebKitGTK application. A Builder gathers the state store, plug-ins
 * and hooks. build moves them into an App::Impl, initialises GTK and the web context, puts the
 * shell's own plug-ins ahead of the registered ones and runs every plug-in's setup. App::run then
 * creates the configured windows, installs the signal and GDK event handlers and enters gtk_main.
 * Page calls go through dispatch and events through deliver_event; window closes pass through the
 * plug-ins and then the window-event hook, and the process ends through end_process.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "command_line.hpp"
#include "glib_log.hpp"
#include "gtk.app_impl.hpp"
#include "gtk.page_process_env.hpp"
#include "gtk.window.hpp"
#include "shell/fatal.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"
#include "webkitgtk.scheme.hpp"
#include "webkitgtk.webview.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "qm_shell::app";
// dispatch sends names starting with this prefix to a plug-in and every other name to the command
// handler.
constexpr std::string_view plugin_prefix = "plugin:";

// Every window the shell makes (the app's windows and the native dialogs) carries the built-in icon.
void apply_window_icon(const Icon& icon) {
  // An empty icon leaves GTK's default in place.
  if (icon.width == 0 || icon.height == 0) return;
  // A 16x16 icon needs 16*16*4 = 1024 bytes of RGBA; any other length is logged and the icon is
  // skipped.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    log::write(log::Level::Warn, log_target, "window icon ignored: {} bytes for {}x{} pixels", icon.rgba.size(),
               icon.width, icon.height);
    return;
  }
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // RGB with alpha and 8 bits per channel; each row is width*4 bytes because the pixels are
  // tightly packed.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(pixels);
}

// Four draws, each formatted as at least eight hex digits; with 32-bit draws the token is 32
// characters long.
std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", device());
  return token;
}

// An automation session that asks for a web view gets the first window's view, or null when no
// window exists.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer impl) {
  auto* app = static_cast<App::Impl*>(impl);
  if (app->windows.empty()) return nullptr;
  return app->windows.front()->webview().view();
}

// The session is told the product name, then receives the create-web-view handler with the same
// Impl pointer.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer impl) {
  auto* app = static_cast<App::Impl*>(impl);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), impl);
  log::write(log::Level::Info, log_target, "automation session started");
}

// SIGINT (Ctrl+C in the terminal) and SIGTERM close the windows the way the user would, so the
// window-event hook saves the window state and stops the background work before the process ends.
// A second signal while closing ends the process at once.
gboolean on_terminate_signal(gpointer impl) {
  auto* app = static_cast<App::Impl*>(impl);
  // end_process does not return, so a second signal never reaches the lines below.
  if (app->closing_on_signal) app->end_process(1);
  app->closing_on_signal = true;
  log::write(log::Level::Info, log_target, "termination signal received: closing the windows");
  // The raw pointers are collected first, so the closes do not run while app->windows is being
  // walked.
  std::vector<GtkAppWindow*> open;
  for (const auto& window : app->windows) open.push_back(window.get());
  for (GtkAppWindow* window : open) window->close();
  // The source stays installed, so a second signal reaches this handler again.
  return G_SOURCE_CONTINUE;
}

// The window manager's close reaches GTK as a delete event, which GTK drops while a modal dialog holds
// its grab; the dialogs are ended first, so the close then goes ahead like any other.
void on_gdk_event(GdkEvent* event, gpointer impl) {
  // Every event still reaches gtk_main_do_event. Only a delete aimed at one of the app's own
  // windows ends the dialogs first; a delete on a dialog's own window is left alone.
  if (event->type == GDK_DELETE) {
    auto* app = static_cast<App::Impl*>(impl);
    const bool ours = std::any_of(app->windows.begin(), app->windows.end(), [&](const auto& window) {
      return gtk_widget_get_window(GTK_WIDGET(window->gtk_window())) == event->any.window;
    });
    if (ours) app->end_modal_dialogs();
  }
  gtk_main_do_event(event);
}

}  // namespace

// Only the exact argument "--automation" turns automation on.
bool automation_requested() {
  const auto args = command_line_arguments();
  return std::find(args.begin(), args.end(), "--automation") != args.end();
}

// ---- Builder ----

struct Builder::Parts {
  // The Parts hold what the builder has gathered until build moves it into the App's Impl.
  StateStore states;
  std::vector<std::shared_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupHook setup_hook;
  WindowEventHook window_event_hook;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

StateStore& Builder::states() { return parts_->states; }

// Registered plug-ins are kept in call order and come after the shell's own in the built app.
Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

// A later call replaces the earlier handler, as with the two hooks below.
Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup_hook = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  parts_->window_event_hook = std::move(hook);
  return *this;
}

std::unique_ptr<App> Builder::build(Context context) {
  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  impl->states = std::move(parts_->states);
  impl->command_handler = std::move(parts_->command_handler);
  impl->setup_hook = std::move(parts_->setup_hook);
  impl->window_event_hook = std::move(parts_->window_event_hook);
  impl->automation = automation_requested();
  // A fresh token for each build, kept in the Impl.
  impl->bridge_token = random_token();

  // The per-user folders of the web view (local storage, caches) are named after the program name.
  if (!impl->context.identifier.empty()) g_set_prgname(impl->context.identifier.c_str());
  // The GLib log is routed before GTK starts, and the page-process environment is set before any
  // web view exists.
  route_glib_log();
  prepare_page_process_environment();
  // Without a display, build fails with BuildError before any plug-in is set up.
  if (!gtk_init_check(nullptr, nullptr)) throw BuildError("failed to initialise GTK: cannot open the display");
  apply_window_icon(impl->context.window_icon);

  // dispatch takes the first plug-in whose name matches, so these four are found ahead of a
  // registered plug-in with the same name.
  impl->plugins.push_back(event_plugin(*impl));
  impl->plugins.push_back(resources_plugin());
  impl->plugins.push_back(app_plugin());
  impl->plugins.push_back(window_plugin(*impl));
  for (auto& plugin : parts_->plugins) impl->plugins.push_back(std::move(plugin));
  // The registered plug-ins have been moved out; clearing drops the now-empty pointers from the
  // builder.
  parts_->plugins.clear();

  WebKitWebContext* web = webkit_web_context_get_default();
  register_app_scheme(web, impl->context.assets.get());
  if (impl->automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    // The Impl pointer becomes the signal's data; the App built below takes ownership of that
    // Impl.
    g_signal_connect(web, "automation-started", G_CALLBACK(&on_automation_started), impl.get());
  }

  // The App constructor stores itself in impl_->app, which dispatch and the plug-in hooks pass on
  // as the host.
  std::unique_ptr<App> app(new App(std::move(impl)));
  // Setup runs in list order; the first failure ends build with a BuildError naming that plug-in,
  // and the later ones are not set up.
  for (const auto& plugin : app->impl_->plugins) {
    try {
      plugin->setup(*app);
    } catch (const std::exception& e) {
      throw BuildError(fmt::format("failed to set up plug-in {}: {}", plugin->name(), e.what()));
    }
  }
  // The early GLib records are handed over only after every plug-in's setup has run.
  flush_early_glib_log();
  return app;
}

// ---- App ----

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->app = this; }
App::~App() = default;

MainQueue& App::Impl::main_queue() {
  // Lives as long as the process: workers may post to it until the very end.
  static auto* queue = new MainQueue();
  return *queue;
}

// Windows are created in configuration order, each followed by every plug-in's on_window_created.
// A window that fails to construct, or a configuration with no window, is fatal. The setup hook
// runs once all windows exist.
void App::run() {
  Impl& impl = *impl_;
  for (const WindowConfig& config : impl.context.windows) {
    try {
      impl.windows.push_back(std::make_unique<GtkAppWindow>(impl, config));
    } catch (const std::exception& e) {
      fatal(fmt::format("Failed to setup app: {}", e.what()));
    }
    log::write(log::Level::Debug, log_target, "window {} created {}", config.label,
               config.visible ? "visible" : "hidden");
    for (const auto& plugin : impl.plugins) plugin->on_window_created(*this, *impl.windows.back());
  }
  if (impl.windows.empty()) fatal("Failed to setup app: the configuration has no window");
  if (impl.setup_hook) impl.setup_hook(*this);
  for (int number : {SIGINT, SIGTERM}) g_unix_signal_add(number, &on_terminate_signal, &impl);
  gdk_event_handler_set(&on_gdk_event, &impl, nullptr);
  gtk_main();
  // gtk_main has returned, so the process ends with code 0.
  impl.end_process(0);
}

void App::emit(const std::string& event, const json& payload) {
  // The event and payload are copied into the task; when the main queue runs it, delivery goes to
  // every window because the label is null.
  Impl::main_queue().post([impl = impl_.get(), event, payload] { impl->deliver_event(event, payload, nullptr); });
}

StateStore& App::states() { return impl_->states; }
const Context& App::context() const { return impl_->context; }
FsScope& App::fs_scope() { return impl_->fs_scope; }
ResourceTable& App::resources() { return impl_->resources; }
void App::exit(int code) { impl_->end_process(code); }

// The exit hooks run before the process image is replaced; exec_self returns only on failure, with
// the error text that is then reported as fatal.
void App::restart() {
  impl_->run_exit_hooks();
  std::fflush(stdout);
  const std::string error = exec_self();
  fatal(fmt::format("failed to restart the application: {}", error));
}

// ---- Impl ----

void App::Impl::dispatch(Invocation invocation) {
  // The name and responder are copied first because the invocation is moved into the command
  // handler below.
  const std::string name = invocation.name;
  const std::shared_ptr<Responder> responder = invocation.responder;
  if (name.substr(0, plugin_prefix.size()) != plugin_prefix) {
    bool handled = false;
    try {
      // A missing handler, or one that answers false, leads to "Command <name> not found"; a throw
      // is logged and the page receives its message.
      handled = command_handler && command_handler(*app, std::move(invocation));
    } catch (const std::exception& e) {
      log::write(log::Level::Error, log_target, "command {} failed: {}", name, e.what());
      responder->reject(e.what());
      return;
    }
    if (!handled) responder->reject(fmt::format("Command {} not found", name));
    return;
  }

  // Plug-in commands need the authority to resolve scopes for the caller's window; without an
  // authority, every plug-in command is refused.
  const std::optional<ResolvedScopes> scopes =
      context.authority ? context.authority->resolve(name, invocation.caller->window_label(), true) : std::nullopt;
  if (!scopes) {
    responder->reject(not_allowed_text(name));
    return;
  }
  // For "plugin:dialog|open" the group is "dialog" and the command "open"; for "plugin:event"
  // without a bar, the command is empty.
  const std::string_view rest = std::string_view(name).substr(plugin_prefix.size());
  const auto bar = rest.find('|');
  const std::string_view group = rest.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  auto plugin = std::find_if(plugins.begin(), plugins.end(), [&](const auto& p) { return p->name() == group; });
  bool handled = false;
  try {
    if (plugin != plugins.end()) handled = (*plugin)->handle(*app, PluginCall{command, invocation, *scopes});
  } catch (const std::exception& e) {
    responder->reject(e.what());
    return;
  }
  // An unknown group, or a plug-in that answers false, gives the same "not supported" refusal.
  if (!handled) responder->reject(fmt::format("Command {} is not supported by this application", name));
}

void App::Impl::deliver_event(const std::string& event, const json& payload, const std::string* window_label) {
  for (const auto& window : windows) {
    // With a label, every window carrying that label receives the event, and no other window does.
    if (window_label != nullptr && window->label() != *window_label) continue;
    window->webview().deliver_event(event, payload);
  }
}

void App::Impl::end_modal_dialogs() {
  // Each plug-in ends what it holds open; the dialog plug-in resolves its pending dialogs with
  // their cancelled answers.
  for (const auto& plugin : plugins) plugin->on_close_requested(*app);
}

void App::Impl::window_close_requested(GtkAppWindow& window, const std::shared_ptr<CloseGate>& gate) {
  // The plug-ins see the request before the window-event hook, and all of them share the same
  // close gate.
  const WindowEvent event{WindowEventKind::CloseRequested, gate};
  for (const auto& plugin : plugins) plugin->on_window_event(*app, window, event);
  if (window_event_hook) window_event_hook(window, event);
}

void App::Impl::window_destroyed(GtkAppWindow& window) {
  const WindowEvent event{WindowEventKind::Destroyed};
  for (const auto& plugin : plugins) plugin->on_window_event(*app, window, event);
  if (window_event_hook) window_event_hook(window, event);
  // Dropped after the signal has run its course.
  GtkAppWindow* gone = &window;
  // The window is erased from the list only when the main queue runs this task; once the last
  // window is gone, the process ends with code 0.
  main_queue().post([this, gone] {
    std::erase_if(windows, [gone](const auto& w) { return w.get() == gone; });
    if (windows.empty()) end_process(0);
  });
}

void App::Impl::run_exit_hooks() {
  // The flag limits the exit hooks to one run, whether restart, end_process or both reach here.
  if (exiting) return;
  exiting = true;
  for (const auto& plugin : plugins) plugin->on_exit(*app);
}

void App::Impl::end_process(int code) {
  run_exit_hooks();
  log::write(log::Level::Debug, log_target, "exiting with code {}", code);
  // std::_Exit does not flush stdio buffers, so both streams are flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run: no static destructors, no waiting.
  std::_Exit(code);
}

}  // namespace shell
