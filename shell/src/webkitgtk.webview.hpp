#pragma once
// The web view of one window: loads the app's pages, injects the bridge, carries page calls to the
// application and answers, channel messages and events back. Main thread only, except where noted.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crash_reload.hpp"
#include "gtk.app_impl.hpp"

namespace shell {

// The page that made a call: its window, address and document.
class PageCaller final : public Caller {
 public:
  PageCaller(std::weak_ptr<class Webview> view, std::string window_label, std::string url, std::string page)
      : view_(std::move(view)), window_label_(std::move(window_label)), url_(std::move(url)), page_(std::move(page)) {}
  const std::string& window_label() const override { return window_label_; }
  const std::string& url() const override { return url_; }
  std::shared_ptr<Channel> channel(std::uint64_t id) override;
  const std::string& page() const { return page_; }
  const std::weak_ptr<class Webview>& view() const { return view_; }

 private:
  std::weak_ptr<class Webview> view_;
  std::string window_label_;
  std::string url_;
  std::string page_;
};

class Webview : public std::enable_shared_from_this<Webview> {
 public:
  static std::shared_ptr<Webview> create(App::Impl& app, const WindowConfig& config);
  ~Webview();
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  const std::string& window_label() const { return window_label_; }
  void load(const std::string& uri);

  // Runs a script in the current page; its result is not awaited. `done`, when given, runs on the main
  // thread once the page has run the script (or could not).
  void evaluate(const std::string& script, std::function<void()> done = nullptr);
  // Queues a script for this view from any thread (on the main thread with nothing queued, it runs at
  // once); dropped when the view is gone by then. `done` as for evaluate, also when it was dropped.
  static void post_script(const std::weak_ptr<Webview>& view, std::string script, std::function<void()> done = nullptr);

  // Event listeners of the current document; a new document starts with none.
  std::uint64_t listen(const std::string& page, const std::string& event, std::uint64_t channel);
  void unlisten(const std::string& event, std::uint64_t listener);
  void deliver_event(const std::string& event, const json& payload);

 private:
  Webview(App::Impl& app, std::string window_label);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_crash_message_response(GtkDialog* dialog, gint response, gpointer self);
  void reload_after_crash();
  void show_crash_message();
  // Tells the plug-ins that the page shown so far is gone, once per page.
  void page_gone();
  void handle_message(const std::string& text);

  struct Listener {
    std::uint64_t id;
    std::string page;
    std::string event;
    std::uint64_t channel;
  };

  App::Impl& app_;
  std::string window_label_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<Listener> listeners_;
  std::uint64_t next_listener_ = 1;
  std::string start_uri_;
  CrashReloadBudget crash_reloads_;
  GtkWidget* crash_message_ = nullptr;
  // A page has been committed and has not gone yet.
  bool page_shown_ = false;
};

}  // namespace shell
