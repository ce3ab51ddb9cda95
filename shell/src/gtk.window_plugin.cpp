// "plugin:window|...": what a page may ask about its window and the monitors. Sizes and positions are
// physical pixels, {"width", "height"} and {"x", "y"}; a monitor is {"name", "size", "position",
// "scaleFactor", "workArea": {"position", "size"}}. An optional "label" names another window.
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "gtk.app_impl.hpp"
#include "gtk.window.hpp"
#include "webkitgtk.webview.hpp"

namespace shell {
namespace {

// GTK reports logical units, so each value is multiplied by the scale factor to give physical
// pixels: 800x600 at scale 2 gives 1600x1200.
json size_json(int width, int height, int scale) { return json{{"width", width * scale}, {"height", height * scale}}; }

json position_json(int x, int y, int scale) { return json{{"x", x * scale}, {"y", y * scale}}; }

// A null monitor gives JSON null, which is what primary_monitor and current_monitor answer when
// none is found. Geometry and work area are both scaled by this monitor's own factor, and the name
// is null when GDK has no model string.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  json out = json::object();
  out["name"] = model != nullptr ? json(model) : json(nullptr);
  out["size"] = size_json(area.width, area.height, scale);
  out["position"] = position_json(area.x, area.y, scale);
  out["scaleFactor"] = scale;
  out["workArea"] =
      json{{"position", position_json(work.x, work.y, scale)}, {"size", size_json(work.width, work.height, scale)}};
  return out;
}

// Before the window is realized there is no GdkWindow; the state is then empty, so is_minimized
// and is_always_on_top answer false.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

bool has_state(GtkWindow* window, GdkWindowState flag) { return (state_of(window) & flag) != 0; }

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

// One coordinate of a point given as the arguments' own "x" and "y".
std::int32_t coordinate(const PluginCall& call, const char* key) {
  // A missing key or a value that is not a whole number is reported through fail_argument with the
  // key's name.
  const json* value = call.find(key);
  if (value == nullptr) call.fail_argument(key, fmt::format("command {} missing required key {}", call.command, key));
  if (!value->is_number_integer()) {
    call.fail_argument(key, fmt::format("invalid type: {}, expected a whole number of pixels", value->type_name()));
  }
  // Out-of-range values are clamped rather than wrapped: x = 5000000000 becomes 2147483647, and
  // -5000000000 becomes -2147483648.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value->get<std::int64_t>(), INT32_MIN, INT32_MAX));
}

using Query = std::function<json(App::Impl&, GtkAppWindow&, const PluginCall&)>;

// Built once on first use; the transparent comparator lets find look up the command without
// building a std::string key.
const std::map<std::string, Query, std::less<>>& queries() {
  static const std::map<std::string, Query, std::less<>> table = {
      {"title",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         const char* title = gtk_window_get_title(w.gtk_window());
         return title != nullptr ? title : "";
       }},
      {"get_all_windows",
       [](App::Impl& app, GtkAppWindow&, const PluginCall&) -> json {
         json labels = json::array();
         for (const auto& window : app.windows) labels.push_back(window->label());
         return labels;
       }},
      {"inner_size",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         // The web view's allocation, so the client area without title bar or frame, scaled by the
         // view's own factor.
         GtkWidget* view = GTK_WIDGET(w.webview().view());
         return size_json(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
                          gtk_widget_get_scale_factor(view));
       }},
      {"outer_size",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         // Frame extents include the decorations; the size stays 0x0 before the window is
         // realized.
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         GdkRectangle frame{0, 0, 0, 0};
         if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
         return size_json(frame.width, frame.height, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
       }},
      {"inner_position",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         // The client area's top-left corner in root-window coordinates, or 0,0 when the window is
         // not realized.
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         int x = 0, y = 0;
         if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
         return position_json(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
       }},
      {"outer_position",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         const Point p = w.position();
         return position_json(p.x, p.y, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
       }},
      {"scale_factor",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         return gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
       }},
      {"is_visible", [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json { return w.visible(); }},
      {"is_maximized", [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json { return w.maximized(); }},
      {"is_fullscreen", [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json { return w.fullscreen(); }},
      {"is_decorated", [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json { return w.decorated(); }},
      {"is_minimized",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         return has_state(w.gtk_window(), GDK_WINDOW_STATE_ICONIFIED);
       }},
      {"is_always_on_top",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         return has_state(w.gtk_window(), GDK_WINDOW_STATE_ABOVE);
       }},
      {"is_focused",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         return gtk_window_is_active(w.gtk_window()) != FALSE;
       }},
      {"is_enabled",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         return gtk_widget_get_sensitive(GTK_WIDGET(w.gtk_window())) != FALSE;
       }},
      {"is_resizable",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         return gtk_window_get_resizable(w.gtk_window()) != FALSE;
       }},
      // GTK windows can be maximized exactly when they can be resized.
      {"is_maximizable",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         return gtk_window_get_resizable(w.gtk_window()) != FALSE;
       }},
      {"is_minimizable", [](App::Impl&, GtkAppWindow&, const PluginCall&) -> json { return true; }},
      {"is_closable",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         return gtk_window_get_deletable(w.gtk_window()) != FALSE;
       }},
      {"theme",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.gtk_window()));
         gboolean dark = FALSE;
         gchar* name = nullptr;
         g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
         // Dark when the application prefers a dark theme or the theme name ends in "-dark", as in
         // "Name-dark"; light otherwise.
         const bool dark_name = name != nullptr && g_str_has_suffix(name, "-dark");
         g_free(name);
         return dark || dark_name ? "dark" : "light";
       }},
      {"available_monitors",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         GdkDisplay* display = display_of(w.gtk_window());
         json out = json::array();
         // Monitors in the display's order, each scaled by its own factor.
         for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
           out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         }
         return out;
       }},
      {"primary_monitor",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         GdkDisplay* display = display_of(w.gtk_window());
         // Without a primary monitor the first one stands in; with no monitors at all the answer
         // is null.
         GdkMonitor* primary = gdk_display_get_primary_monitor(display);
         if (primary == nullptr && gdk_display_get_n_monitors(display) > 0)
           primary = gdk_display_get_monitor(display, 0);
         return monitor_json(primary);
       }},
      {"current_monitor",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         // Null before the window is realized, since there is then no GdkWindow to locate.
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         return gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display_of(w.gtk_window()), gdk))
                               : json(nullptr);
       }},
      {"monitor_from_point",
       [](App::Impl&, GtkAppWindow& w, const PluginCall& call) -> json {
         // The point is in physical pixels and is compared against each monitor's rectangle scaled
         // by that monitor's factor, in a half-open range: a monitor at x 1920 with width 1920 and
         // scale 1 holds x 1920 but not 3840. The first match wins; no match gives null.
         const std::int32_t x = coordinate(call, "x");
         const std::int32_t y = coordinate(call, "y");
         GdkDisplay* display = display_of(w.gtk_window());
         for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
           GdkMonitor* monitor = gdk_display_get_monitor(display, i);
           GdkRectangle area{};
           gdk_monitor_get_geometry(monitor, &area);
           const int scale = gdk_monitor_get_scale_factor(monitor);
           if (x >= area.x * scale && x < (area.x + area.width) * scale && y >= area.y * scale &&
               y < (area.y + area.height) * scale) {
             return monitor_json(monitor);
           }
         }
         return nullptr;
       }},
      {"cursor_position",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         // The pointer's position in root coordinates, scaled by the window's factor rather than
         // that of the monitor under the pointer; 0,0 when the seat has no pointer.
         GdkSeat* seat = gdk_display_get_default_seat(display_of(w.gtk_window()));
         GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
         int x = 0, y = 0;
         if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
         return position_json(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
       }},
      {"internal_toggle_maximize",
       [](App::Impl&, GtkAppWindow& w, const PluginCall&) -> json {
         // A window that cannot be resized is left as it is; the answer is null either way.
         if (gtk_window_get_resizable(w.gtk_window()) == FALSE) return nullptr;
         if (w.maximized()) {
           gtk_window_unmaximize(w.gtk_window());
         } else {
           w.maximize();
         }
         return nullptr;
       }},
  };
  return table;
}

// Serves the window commands: it picks the target window, runs the matching entry of queries() and
// resolves the call with its result.
class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(App::Impl& app) : app_(app) {}
  std::string_view name() const override { return "window"; }

  // Returns false for commands not in the table, so the call stays unhandled here; the two
  // mobile-only commands throw instead.
  bool handle(PluginHost&, const PluginCall& call) override {
    // Android's activity and the iPad's scene have no counterpart on this desktop.
    if (call.command == "activity_name" || call.command == "scene_identifier") {
      throw std::runtime_error(fmt::format("{} is not available on this platform", call.command));
    }
    auto query = queries().find(call.command);
    if (query == queries().end()) return false;
    // No label (or null) is the caller's window; anything else must be a label.
    const json* label = call.find("label");
    const bool named = label != nullptr && !label->is_null();
    // Every GtkAppWindow has a non-empty label, since its constructor throws otherwise, so a call
    // with no label and no caller always ends in "window not found".
    const std::string wanted = named                    ? call.text("label")
                               : call.invocation.caller ? call.invocation.caller->window_label()
                                                        : std::string();
    auto window =
        std::find_if(app_.windows.begin(), app_.windows.end(), [&](const auto& w) { return w->label() == wanted; });
    if (window == app_.windows.end()) throw std::runtime_error(fmt::format("window not found: {}", wanted));
    // An exception from the query, such as a bad argument to monitor_from_point, leaves handle
    // without resolving the call.
    call.invocation.responder->resolve(query->second(app_, **window, call));
    return true;
  }

 private:
  App::Impl& app_;
};

}  // namespace

// The plugin keeps a reference to `app`, so the application must outlive it.
std::shared_ptr<Plugin> window_plugin(App::Impl& app) { return std::make_shared<WindowPlugin>(app); }

}  // namespace shell
