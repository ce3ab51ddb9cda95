/*
 * Declares the GTK window behind Window. It owns a GtkWindow holding one Webview, answers the
 * Window queries from GTK, and closes in stages: close hooks through a CloseGate, then hiding,
 * then waiting for the page's storage, then destroying. closing_ and destroyed_ keep those stages
 * from running twice, and alive_ lets queued callbacks detect that the object is gone.
 */
#pragma once
// A top-level GTK window holding one web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "gtk.app_impl.hpp"
#include "shell/window.hpp"

namespace shell {

class PageStorageWait;
class Webview;

class GtkAppWindow final : public Window {
 public:
  // Creates the window hidden (unless the configuration says visible) and starts loading its page.
  // Throws std::invalid_argument for a configuration the shell cannot honour.
  GtkAppWindow(App::Impl& app, const WindowConfig& config);
  ~GtkAppWindow() override;
  GtkAppWindow(const GtkAppWindow&) = delete;
  GtkAppWindow& operator=(const GtkAppWindow&) = delete;

  const std::string& label() const override { return label_; }
  Size size() const override;
  Point position() const override;
  Point position_before_maximize() const override;
  bool maximized() const override;
  bool visible() const override;
  bool decorated() const override;
  bool fullscreen() const override;
  void set_decorated(bool decorated) override;
  void set_position(Point position) override;
  void set_size(Size size) override;
  void maximize() override;
  void set_fullscreen(bool fullscreen) override;
  void show_and_focus() override;
  std::vector<Rect> monitors() const override;

  Webview& webview() const { return *webview_; }
  GtkWindow* gtk_window() const { return window_; }
  void close();

 private:
  void close_when_storage_settled();
  void leave_screen_and_settle();
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  App::Impl& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  std::shared_ptr<Webview> webview_;
  // The pending wait for the page's storage; reset in the destructor before the window is
  // destroyed.
  std::unique_ptr<PageStorageWait> storage_wait_;
  // Shared with the close hooks through window_close_requested; a repeated close request reuses it
  // while it is still held.
  std::shared_ptr<CloseGate> close_gate_;
  // Only weak_ptr copies go to callbacks; the destructor resets this first, so a gate callback
  // queued for later does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The last position seen while neither maximized nor fullscreen, updated by on_configure and
  // set_position.
  Point restored_position_;
  bool fullscreen_ = false;
  bool closing_ = false;
  // Set by the destroy signal; once true, the close paths return early and the destructor skips
  // gtk_widget_destroy.
  bool destroyed_ = false;
};

}  // namespace shell
