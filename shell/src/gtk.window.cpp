#include "gtk.window.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "app_origin.hpp"
#include "shell/log.hpp"
#include "webkitgtk.page_storage.hpp"
#include "webkitgtk.webview.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "qm_shell::window";

// How long a closed window's page may take to hand its storage writes over; only a stuck storage
// process or a hung page takes this long, and the window is already off the screen meanwhile.
constexpr std::chrono::seconds storage_settle_limit{10};

std::string css_colour(const Rgba& c) {
  return fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}", c.r, c.g, c.b, c.a / 255.0);
}

}  // namespace

GtkAppWindow::GtkAppWindow(App::Impl& app, const WindowConfig& config) : app_(app), label_(config.label) {
  if (config.label.empty()) throw std::invalid_argument("a window needs a label");
  if (config.url.find("://") != std::string::npos) {
    throw std::invalid_argument(
        fmt::format("window {}: only pages of the app can be shown, not {}", config.label, config.url));
  }
  if (config.width == 0 || config.height == 0) {
    throw std::invalid_argument(fmt::format("window {}: size {}x{}", config.label, config.width, config.height));
  }
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(config.width), static_cast<gint>(config.height));
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);

  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = css_colour(config.background);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  webview_ = Webview::create(app, config);
  gtk_container_add(GTK_CONTAINER(window_), webview_->widget());
  gtk_widget_show(webview_->widget());

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkAppWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkAppWindow::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkAppWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkAppWindow::on_state), this);
  // A close asked of the view (an automation client closing the window) closes it like the user would.
  g_signal_connect(webview_->view(), "close", G_CALLBACK(&GtkAppWindow::on_view_close), this);

  webview_->load(app_url(config.url));
  if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

GtkAppWindow::~GtkAppWindow() {
  alive_.reset();
  storage_wait_.reset();
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(webview_->view(), this);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  webview_.reset();
  g_object_unref(window_);
}

Size GtkAppWindow::size() const {
  gint w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Point GtkAppWindow::position() const {
  gint x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return Point{x, y};
}

Point GtkAppWindow::position_before_maximize() const {
  return maximized() || fullscreen_ ? restored_position_ : position();
}

bool GtkAppWindow::maximized() const { return gtk_window_is_maximized(window_) != FALSE; }
bool GtkAppWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
bool GtkAppWindow::decorated() const { return gtk_window_get_decorated(window_) != FALSE; }
bool GtkAppWindow::fullscreen() const { return fullscreen_; }

void GtkAppWindow::set_decorated(bool decorated) { gtk_window_set_decorated(window_, decorated ? TRUE : FALSE); }

void GtkAppWindow::set_position(Point position) {
  gtk_window_move(window_, position.x, position.y);
  restored_position_ = position;
}

void GtkAppWindow::set_size(Size size) {
  gtk_window_resize(window_, static_cast<gint>(size.width), static_cast<gint>(size.height));
}

void GtkAppWindow::maximize() { gtk_window_maximize(window_); }

void GtkAppWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
  fullscreen_ = fullscreen;
}

void GtkAppWindow::show_and_focus() { gtk_window_present(window_); }

std::vector<Rect> GtkAppWindow::monitors() const {
  std::vector<Rect> result;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    result.push_back(
        Rect{Point{g.x, g.y}, Size{static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height)}});
  }
  return result;
}

void GtkAppWindow::close() {
  if (destroyed_) return;
  // A modal dialog's grab would swallow the delete event that gtk_window_close sends.
  app_.end_modal_dialogs();
  if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
    gtk_window_close(window_);
    return;
  }
  // A window that was never shown gets no delete event from GTK: run the same close sequence here.
  close_when_storage_settled();
}

// The close hooks run while the window is as the user left it, and may hold the close back (a plug-in
// winding down what the page was doing); the window leaves the screen once nothing holds it, and is
// destroyed when its page's storage writes are safe. A request made again while the close is held
// reaches the hooks again, which may then stop waiting.
void GtkAppWindow::close_when_storage_settled() {
  if (destroyed_) return;
  if (closing_) {
    if (close_gate_ && close_gate_->held()) app_.window_close_requested(*this, close_gate_);
    return;
  }
  closing_ = true;
  close_gate_ =
      std::make_shared<CloseGate>([](std::function<void()> work) { App::Impl::main_queue().post(std::move(work)); },
                                  [this, alive = std::weak_ptr<bool>(alive_)] {
                                    if (alive.lock()) leave_screen_and_settle();
                                  });
  app_.window_close_requested(*this, close_gate_);
  if (close_gate_->held()) {
    log::write(log::Level::Info, log_target, "window {} closing: held until its work is wound down", label_);
  }
  close_gate_->seal();
}

void GtkAppWindow::leave_screen_and_settle() {
  if (destroyed_) return;
  gtk_widget_hide(GTK_WIDGET(window_));
  log::write(log::Level::Debug, log_target, "window {} closing: waiting for its page's storage", label_);
  storage_wait_ = settle_page_storage(webview_->view(), storage_settle_limit, [this](bool settled) {
    if (!settled) log::write(log::Level::Warn, log_target, "window {}: its page's storage did not answer", label_);
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  });
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkAppWindow*>(self)->close_when_storage_settled();
  return TRUE;  // destroyed once the page's storage is safe
}

void GtkAppWindow::on_view_close(WebKitWebView*, gpointer self) { static_cast<GtkAppWindow*>(self)->close(); }

void GtkAppWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkAppWindow*>(self);
  window->destroyed_ = true;
  window->app_.window_destroyed(*window);
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkAppWindow*>(self);
  if (!window->maximized() && !window->fullscreen_) window->restored_position_ = window->position();
  return FALSE;
}

gboolean GtkAppWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkAppWindow*>(self);
  window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

}  // namespace shell
