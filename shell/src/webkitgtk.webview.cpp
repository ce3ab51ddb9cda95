/*
 * Builds and drives one window's web view. create sets up a user content manager with the "qm"
 * message handler, the bridge script and each plug-in's page scripts, then makes the view and
 * connects its signals to static callbacks that get the raw Webview pointer. Page messages go from
 * on_script_message to handle_message, which checks the page address, parses the message with the
 * bridge token and hands an Invocation to the app. Answers and channel messages come back through
 * post_script, which holds the view only weakly. Load commits and process ends tell the plug-ins
 * once that the page is gone; after a crash the page is reloaded within the reload budget, or a
 * dialog is shown.
 */
#include "webkitgtk.webview.hpp"

#include <atomic>
#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "app_origin.hpp"
#include "bridge_message.hpp"
#include "scripts/bridge.hpp"
#include "shell/log.hpp"
#include "url_handler.hpp"
#include "webkitgtk.context_menu.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "qm_shell::webview";
// Must match the detail in the "script-message-received::qm" signal connected in create, or
// messages posted to this handler reach no callback.
constexpr const char* message_handler = "qm";

// Settles one call. A responder dropped without an answer rejects, so no call is left open.
class PageResponder final : public Responder {
 public:
  // The view is held weakly, so an answer that comes after the window is gone is dropped by
  // post_script and does not keep the Webview alive.
  PageResponder(std::weak_ptr<Webview> view, std::string page, std::uint64_t id, std::string command)
      : view_(std::move(view)), page_(std::move(page)), id_(id), command_(std::move(command)) {}
  // If neither resolve nor reject ran before the last reference went, the page's call is rejected
  // here, naming the command.
  ~PageResponder() override {
    if (!settled_.load()) reject(fmt::format("Command {} ended without an answer", command_));
  }

  void resolve(json value) override {
    // exchange returns the old value, so only the first resolve or reject goes to the page, even
    // across threads. Example: resolve then reject posts only the resolve script, and the
    // destructor then does nothing.
    if (settled_.exchange(true)) return;
    Webview::post_script(view_, bridge::resolve_script(page_, id_, value));
  }
  void reject(std::string text) override {
    if (settled_.exchange(true)) return;
    Webview::post_script(view_, bridge::reject_script(page_, id_, text));
  }

 private:
  std::weak_ptr<Webview> view_;
  std::string page_;
  std::uint64_t id_;
  std::string command_;
  // Atomic because resolve, reject and the destructor may run on different threads; post_script
  // accepts calls from any thread.
  std::atomic<bool> settled_{false};
};

// Carries messages for one channel id of one page back to it. Unlike the responder it has no
// settled state, so every send posts one more script.
class PageChannel final : public Channel {
 public:
  PageChannel(std::weak_ptr<Webview> view, std::string page, std::uint64_t id)
      : view_(std::move(view)), page_(std::move(page)), id_(id) {}
  void send(json message) override { Webview::post_script(view_, bridge::channel_script(page_, id_, message)); }
  void send_then(json message, std::function<void()> taken) override {
    Webview::post_script(view_, bridge::channel_script(page_, id_, message), std::move(taken));
  }

 private:
  std::weak_ptr<Webview> view_;
  std::string page_;
  std::uint64_t id_;
};

void fill_in(std::string& source, std::string_view placeholder, std::string_view value) {
  // Replaces only the first occurrence of the placeholder.
  source.replace(source.find(placeholder), placeholder.size(), value);
}

std::string bridge_source(const std::string& token) {
  std::string source(scripts::bridge);
  fill_in(source, "@QM_BRIDGE_TOKEN@", token);
  // The limit goes into the script as decimal text, so the page script and
  // bridge::max_message_bytes use the same number.
  fill_in(source, "@QM_BRIDGE_MESSAGE_LIMIT@", std::to_string(bridge::max_message_bytes));
  return source;
}

void add_page_script(WebKitUserContentManager* content, const std::string& source) {
  // Injected into the top frame only, at document start, so the bridge exists before the page's
  // own scripts run.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
  }
  // Reached only for a reason value outside the three cases above.
  return "ended for an unknown reason";
}

}  // namespace

std::shared_ptr<Channel> PageCaller::channel(std::uint64_t id) {
  // A channel opened by a caller talks to that caller's view and page.
  return std::make_shared<PageChannel>(view_, page_, id);
}

Webview::Webview(App::Impl& app, std::string window_label) : app_(app), window_label_(std::move(window_label)) {}

std::shared_ptr<Webview> Webview::create(App::Impl& app, const WindowConfig& config) {
  // Plain new, because the constructor is private and make_shared cannot call it.
  std::shared_ptr<Webview> self(new Webview(app, config.label));
  self->content_ = webkit_user_content_manager_new();
  // The raw pointer stays valid as signal data because the destructor disconnects every handler
  // that has this pointer as its data.
  g_signal_connect(self->content_, "script-message-received::qm", G_CALLBACK(&Webview::on_script_message), self.get());
  webkit_user_content_manager_register_script_message_handler(self->content_, message_handler);
  // The bridge script is added first, then each plug-in's scripts in plug-in order.
  add_page_script(self->content_, bridge_source(app.bridge_token));
  for (const auto& plugin : app.plugins) {
    for (const std::string& source : plugin->page_scripts()) add_page_script(self->content_, source);
  }

  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                             "user-content-manager", self->content_, "is-controlled-by-automation",
                                             app.automation ? TRUE : FALSE, nullptr));
  // The new view is a floating reference; sinking it makes it this object's, and the destructor's
  // unref balances it.
  g_object_ref_sink(self->view_);
  // Under automation the page's console goes to standard output, where a test can read it.
  if (app.automation) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(self->view_), TRUE);
  }
  // Config colour components are 0–255 and GDK wants 0–1. Example: 255 becomes 1.0 and 128 becomes
  // about 0.502.
  const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                           config.background.a / 255.0};
  webkit_web_view_set_background_color(self->view_, &background);
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(&Webview::on_decide_policy), self.get());
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(&Webview::on_load_changed), self.get());
  g_signal_connect(self->view_, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(&Webview::on_web_process_terminated), self.get());
  return self;
}

Webview::~Webview() {
  // The dialog goes first because its response handler holds this Webview as data.
  if (crash_message_ != nullptr) gtk_widget_destroy(crash_message_);
  if (view_ != nullptr) {
    // Handlers are disconnected before the unref, since the widget may outlive this object while a
    // container still holds it.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

void Webview::load(const std::string& uri) {
  // Only the first address is kept, so a page that crashes before its first commit is reloaded
  // from it.
  if (start_uri_.empty()) start_uri_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void Webview::evaluate(const std::string& script, std::function<void()> done) {
  // With no `done` there is no callback and no heap copy.
  if (!done) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  // The view calls back once the page has run the script, or with an error when it could not.
  const auto finished = [](GObject* view, GAsyncResult* result, gpointer data) {
    // The unique_ptr takes back the heap copy made below, so it is freed after it runs. The result
    // is released and any error cleared, and `done` runs whether or not the script succeeded.
    std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      g_object_unref(value);
    }
    g_clear_error(&error);
    (*then)();
  };
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, finished, new std::function<void()>(std::move(done)));
}

void Webview::post_script(const std::weak_ptr<Webview>& view, std::string script, std::function<void()> done) {
  // A command answered on the main thread goes out at once, without a turn of the main loop.
  App::Impl::main_queue().run_or_post([view, script = std::move(script), done = std::move(done)]() mutable {
    if (auto live = view.lock()) {
      live->evaluate(script, std::move(done));
    } else if (done) {
      done();
    }
  });
}

std::uint64_t Webview::listen(const std::string& page, const std::string& event, std::uint64_t channel) {
  // Ids start at 1 and only grow, so they are not reused within one Webview, even after unlisten.
  const std::uint64_t id = next_listener_++;
  listeners_.push_back(Listener{id, page, event, channel});
  return id;
}

void Webview::unlisten(const std::string& event, std::uint64_t listener) {
  // Both the id and the event must match; a pair that is not present does nothing.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == listener && l.event == event; });
}

void Webview::deliver_event(const std::string& event, const json& payload) {
  // Each matching listener gets its own message on its own channel. Example: two listeners on
  // "resize" mean two scripts, each carrying that listener's id.
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    json message = json::object();
    message["event"] = event;
    message["id"] = l.id;
    message["payload"] = payload;
    evaluate(bridge::channel_script(l.page, l.channel, message));
  }
}

void Webview::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* webview = static_cast<Webview*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A missing value or a value that is not a string is logged and dropped, so only text reaches
  // the parser.
  if (value == nullptr || !jsc_value_is_string(value)) {
    log::write(log::Level::Warn, log_target, "ignoring an IPC message that is not text");
    return;
  }
  // The string is newly allocated and is freed with g_free right after it is copied.
  char* text = jsc_value_to_string(value);
  std::string message(text != nullptr ? text : "");
  g_free(text);
  webview->handle_message(message);
}

void Webview::handle_message(const std::string& text) {
  const char* raw_uri = webkit_web_view_get_uri(view_);
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  // The check uses the view's current address, not anything in the message, so a page outside the
  // app cannot run commands.
  if (!is_app_url(uri)) {
    log::write(log::Level::Warn, log_target, "refusing IPC from a page outside the app: {}", uri);
    return;
  }
  // Parsing has three outcomes: a bad call is rejected back to the page by page and id, an
  // unanswerable message is only logged, and anything else must be a Call.
  bridge::Message message = bridge::parse(text, app_.bridge_token);
  if (auto* bad = std::get_if<bridge::BadCall>(&message)) {
    evaluate(bridge::reject_script(bad->page, bad->id, bad->text));
    return;
  }
  if (auto* lost = std::get_if<bridge::Unanswerable>(&message)) {
    log::write(log::Level::Warn, log_target, "ignoring an IPC message: {}", lost->reason);
    return;
  }
  auto& call = std::get<bridge::Call>(message);
  // The caller and the responder both hold this view weakly, so a pending command does not keep a
  // closed window's view alive.
  auto caller = std::make_shared<PageCaller>(weak_from_this(), window_label_, uri, call.page);
  auto responder = std::make_shared<PageResponder>(weak_from_this(), call.page, call.id, call.command);
  app_.dispatch(Invocation{std::move(call.command), std::move(call.payload), std::move(caller), std::move(responder)});
}

gboolean Webview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  // Returning FALSE leaves every other decision type, such as responses, to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  const bool inside = is_app_url(uri) || uri == "about:blank";
  // Only a navigation inside the app or to about:blank goes ahead. A new-window request is always
  // ignored, even for an app address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && inside) return FALSE;
  // The view never leaves the app and opens no second window: links the user follows out of the app
  // go to the system's handler, anything else is dropped.
  webkit_policy_decision_ignore(decision);
  // Only a user-initiated link to an outside address with an external-link scheme is passed to the
  // system. Example: a script redirect to an outside http page is ignored and logged at debug
  // level; a new-window request for an app address is ignored without a log.
  if (!inside && webkit_navigation_action_is_user_gesture(action) && is_external_link_scheme(uri)) {
    if (auto error = open_with_system_handler(uri)) {
      log::write(log::Level::Warn, log_target, "could not open {}: {}", uri, *error);
    }
  } else if (!inside) {
    log::write(log::Level::Debug, log_target, "navigation to {} blocked", uri);
  }
  return TRUE;
}

void Webview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* webview = static_cast<Webview*>(self);
  // page_gone runs before page_shown_ is set, because it does nothing while page_shown_ is false;
  // the old document's listeners are then cleared for the new one.
  if (event == WEBKIT_LOAD_COMMITTED) {
    webview->page_gone();
    webview->page_shown_ = true;
    webview->listeners_.clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    log::write(log::Level::Debug, log_target, "page loaded: {}", uri != nullptr ? uri : "");
  }
}

void Webview::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* webview = static_cast<Webview*>(self);
  log::write(log::Level::Error, log_target, "the page process of window {} {}", webview->window_label_,
             termination_reason(reason));
  // Marks the page gone here, so the commit of the reload that follows does not report it a second
  // time.
  webview->page_gone();
  // An end the program asked for, or one while the window or the program closes, is no crash.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || webview->app_.exiting ||
      gtk_widget_in_destruction(webview->widget())) {
    return;
  }
  // The budget records this crash time and says whether one more reload is allowed.
  if (webview->crash_reloads_.reload_after_crash(CrashReloadBudget::Clock::now())) {
    webview->reload_after_crash();
  } else {
    log::write(log::Level::Error, log_target, "the page of window {} keeps failing; no more reloads",
               webview->window_label_);
    webview->show_crash_message();
  }
}

void Webview::page_gone() {
  // The first page has nothing before it; while the program ends its exit hooks do the clearing up.
  if (!page_shown_ || app_.exiting) return;
  page_shown_ = false;
  for (const auto& plugin : app_.plugins) plugin->on_page_gone(*app_.app, window_label_);
}

void Webview::reload_after_crash() {
  log::write(log::Level::Info, log_target, "reloading the page of window {}", window_label_);
  // A page that died before its first commit has no address to reload; the start page is loaded then.
  if (webkit_web_view_get_uri(view_) != nullptr) {
    webkit_web_view_reload(view_);
  } else {
    webkit_web_view_load_uri(view_, start_uri_.c_str());
  }
}

void Webview::show_crash_message() {
  // At most one dialog at a time; a repeated crash while it is open adds nothing.
  if (crash_message_ != nullptr) return;
  const std::filesystem::path log_file = log::file_path();
  const std::string details = log_file.empty() ? std::string("See the program's output for details.")
                                               : fmt::format("Details are in the log file {}.", log_file.string());
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget());
  // The dialog gets a parent only when the view sits in a real top-level window.
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  crash_message_ =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "The page stopped working.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(crash_message_), "%s", details.c_str());
  gtk_window_set_title(GTK_WINDOW(crash_message_), "Page stopped working");
  gtk_dialog_add_button(GTK_DIALOG(crash_message_), "Close", GTK_RESPONSE_CLOSE);
  gtk_dialog_add_button(GTK_DIALOG(crash_message_), "Reload", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(crash_message_), GTK_RESPONSE_CLOSE);
  g_signal_connect(crash_message_, "response", G_CALLBACK(&Webview::on_crash_message_response), this);
  // gtk_widget_destroyed sets crash_message_ back to null when the dialog is destroyed, however
  // that happens, so later checks see it gone.
  g_signal_connect(crash_message_, "destroy", G_CALLBACK(&gtk_widget_destroyed), &crash_message_);
  gtk_window_present(GTK_WINDOW(crash_message_));
}

void Webview::on_crash_message_response(GtkDialog* dialog, gint response, gpointer self) {
  auto* webview = static_cast<Webview*>(self);
  // The dialog is destroyed for every response; only Reload does more.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The user's "Reload" is one more try with a fresh count.
  if (response == GTK_RESPONSE_ACCEPT) {
    // The budget is reset and this reload is recorded in it; its answer is not checked, so this
    // one try always happens.
    webview->crash_reloads_.reset();
    webview->crash_reloads_.reload_after_crash(CrashReloadBudget::Clock::now());
    webview->reload_after_crash();
  }
}

}  // namespace shell
