#pragma once
// Window-state persistence: each window's geometry and flags kept in one JSON file, restored when the
// window is created (the only place a hidden window gets shown) and saved on request and at exit.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "shell/plugin.hpp"
#include "shell/window.hpp"

namespace shell {

inline constexpr const char* window_state_file_name = ".window-state.json";

// The parts of a window's state that a save or a restore covers, as the bits of a set.
enum class StateFlag : std::uint32_t {
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
};
inline constexpr std::uint32_t all_state_flags = 63;

struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = false;
  bool decorated = false;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

// Members in the file's order: width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
// fullscreen.
json to_json(const WindowState& state);
// Nullopt when a member is missing or has the wrong type or range.
std::optional<WindowState> window_state_from_json(const json& value);

using WindowStates = std::map<std::string, WindowState>;  // by window label

// The saved states; empty when the file is missing or unreadable (a damaged file is not fatal).
WindowStates load_window_states(const std::filesystem::path& file);
// Writes the states pretty-printed, replacing the file atomically. Throws std::system_error.
void store_window_states(const std::filesystem::path& file, const WindowStates& states);

// What restoring a window does, applied in the members' order: decorations before the geometry they
// change, the size before maximising so that un-maximising returns to it, showing last so the window
// appears where it belongs.
struct RestorePlan {
  bool record_current = false;  // no usable saved state: remember the window as it is
  std::optional<bool> decorated;
  std::optional<Point> position;  // only when the saved rectangle lies on a connected monitor
  std::optional<Size> size;
  bool maximize = false;
  std::optional<bool> fullscreen;
  bool show_and_focus = false;

  bool operator==(const RestorePlan&) const = default;
};

// The decision for a window with this saved state (nullopt: none saved) and these monitors.
RestorePlan plan_restore(const std::optional<WindowState>& saved, const std::vector<Rect>& monitors);

// The state of a window as it is now.
WindowState capture_window_state(const Window& window);

class WindowStatePlugin : public Plugin {
 public:
  // `file_name` lies in the application's configuration folder.
  explicit WindowStatePlugin(std::string file_name = window_state_file_name);

  std::string_view name() const override { return "window-state"; }
  void setup(PluginHost& host) override;
  void on_window_created(PluginHost& host, Window& window) override;
  void on_window_event(PluginHost& host, Window& window, const WindowEvent& event) override;
  void on_exit(PluginHost& host) override;
  // "plugin:window-state|filename" -> the file's name; "save_window_state" {"flags"} -> null;
  // "restore_state" {"label", "flags"} -> null. Flags default to all six.
  bool handle(PluginHost& host, const PluginCall& call) override;

  // Records every open window as it is now (the parts that `flags` name) and writes the file. Throws
  // std::system_error. Main thread.
  void save_all(std::uint32_t flags = all_state_flags);
  const std::filesystem::path& file() const { return file_; }

 private:
  // Applies the saved state's parts that `flags` name, as at the window's creation.
  void restore(Window& window, std::uint32_t flags);

  std::string file_name_;
  std::filesystem::path file_;
  std::mutex mutex_;
  WindowStates cache_;
  std::vector<Window*> open_windows_;
};

}  // namespace shell
