/*
 * Saves and restores each window's size, position and state flags by window label, in a JSON file
 * under the app's config folder. setup loads the file into cache_; each new window is tracked and
 * restored at once. A close request captures the window's state into the cache and destruction
 * stops tracking it. The "save_window_state" command merges the live state of open windows into
 * the cache and writes the file, on_exit writes the cache, and restoring goes through plan_restore
 * before each wanted part is applied. mutex_ guards cache_ and open_windows_.
 */
#include "shell/window_state.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "shell/file_replace.hpp"
#include "shell/log.hpp"
#include "shell/paths.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "qm_shell::window_state";

bool covers(std::uint32_t flags, StateFlag flag) { return (flags & static_cast<std::uint32_t>(flag)) != 0; }

// The saved state with the members that `flags` name taken from `now`.
WindowState merge_state(WindowState saved, const WindowState& now, std::uint32_t flags) {
  // Example: with only StateFlag::Size set, width and height come from `now` and the other eight
  // members stay as saved.
  const auto wanted = [flags](StateFlag flag) { return covers(flags, flag); };
  if (wanted(StateFlag::Size)) {
    saved.width = now.width;
    saved.height = now.height;
  }
  if (wanted(StateFlag::Position)) {
    saved.x = now.x;
    saved.y = now.y;
    saved.prev_x = now.prev_x;
    saved.prev_y = now.prev_y;
  }
  if (wanted(StateFlag::Maximized)) saved.maximized = now.maximized;
  if (wanted(StateFlag::Visible)) saved.visible = now.visible;
  if (wanted(StateFlag::Decorations)) saved.decorated = now.decorated;
  if (wanted(StateFlag::Fullscreen)) saved.fullscreen = now.fullscreen;
  return saved;
}

// The "flags" argument: a bit set of StateFlag; absent means all six.
std::uint32_t state_flags(const PluginCall& call) {
  const json* flags = call.find("flags");
  // No "flags" argument means every flag. A number above all_state_flags or a non-unsigned value
  // is reported as a bad argument.
  if (flags == nullptr) return all_state_flags;
  if (!flags->is_number_unsigned() || flags->get<std::uint64_t>() > all_state_flags) {
    call.fail_argument("flags", "expected a set of window-state flags from 0 to 63");
  }
  return static_cast<std::uint32_t>(flags->get<std::uint64_t>());
}

template <class T>
bool read_integer(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    const auto v = it->template get<std::uint64_t>();
    // Unsigned JSON numbers are checked against the maximum only, since they cannot be below any
    // minimum.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  }
  const auto v = it->template get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(v);
  return true;
}

bool read_bool(const json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// Widening to 64 bits keeps origin plus size from overflowing. Edges that only touch do not
// overlap: a at x 0 with width 100 and b at x 100 give 100 < 100, which is false.
bool overlaps(const Rect& a, const Rect& b) {
  const std::int64_t ax2 = std::int64_t{a.origin.x} + a.size.width;
  const std::int64_t ay2 = std::int64_t{a.origin.y} + a.size.height;
  const std::int64_t bx2 = std::int64_t{b.origin.x} + b.size.width;
  const std::int64_t by2 = std::int64_t{b.origin.y} + b.size.height;
  return a.origin.x < bx2 && b.origin.x < ax2 && a.origin.y < by2 && b.origin.y < ay2;
}

}  // namespace

json to_json(const WindowState& s) {
  // These keys are the ones window_state_from_json requires.
  json j = json::object();
  j["width"] = s.width;
  j["height"] = s.height;
  j["x"] = s.x;
  j["y"] = s.y;
  j["prev_x"] = s.prev_x;
  j["prev_y"] = s.prev_y;
  j["maximized"] = s.maximized;
  j["visible"] = s.visible;
  j["decorated"] = s.decorated;
  j["fullscreen"] = s.fullscreen;
  return j;
}

std::optional<WindowState> window_state_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  WindowState s;
  // All ten keys are required with the right types; one bad key rejects the whole state.
  const bool ok = read_integer(value, "width", s.width) && read_integer(value, "height", s.height) &&
                  read_integer(value, "x", s.x) && read_integer(value, "y", s.y) &&
                  read_integer(value, "prev_x", s.prev_x) && read_integer(value, "prev_y", s.prev_y) &&
                  read_bool(value, "maximized", s.maximized) && read_bool(value, "visible", s.visible) &&
                  read_bool(value, "decorated", s.decorated) && read_bool(value, "fullscreen", s.fullscreen);
  if (!ok) return std::nullopt;
  return s;
}

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates states;
  std::error_code ec;
  // No file and no error means no saved states. An error from exists falls through to the read,
  // which then fails and is logged.
  if (!std::filesystem::exists(file, ec) && !ec) return states;
  // Whatever stands in the file's place (a folder, a file nobody may read, damaged text) means no saved
  // state: the window then opens as on a first start.
  std::string text;
  try {
    std::ifstream in(file, std::ios::binary);
    // Only a hard stream error throws; a failed open is caught by the check below and turned into
    // an exception so both cases are logged the same way.
    in.exceptions(std::ios::badbit);
    if (!in) throw std::system_error(errno, std::generic_category(), "open");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    log::write(log::Level::Warn, log_target, "ignoring window state file {} that cannot be read: {}", file.string(),
               e.what());
    return states;
  }
  // Parsing without exceptions turns bad text into a value that is not an object, which is then
  // refused.
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    log::write(log::Level::Warn, log_target, "ignoring unreadable window state file {}", file.string());
    return states;
  }
  // Damaged entries are dropped one at a time; the other windows' states are still loaded.
  for (const auto& [label, value] : document.items()) {
    if (auto state = window_state_from_json(value)) {
      states.emplace(label, *state);
    } else {
      log::write(log::Level::Warn, log_target, "ignoring damaged window state of {}", label);
    }
  }
  return states;
}

void store_window_states(const std::filesystem::path& file, const WindowStates& states) {
  json document = json::object();
  for (const auto& [label, state] : states) document[label] = to_json(state);
  const std::string text = document.dump(2);

  std::error_code ec;
  // The folder is created first, and any failure throws with the folder's path.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) throw std::system_error(ec, "create " + file.parent_path().string());
  // A failed write never leaves half a file.
  replace_file_contents(file, text, 0644);
}

RestorePlan plan_restore(const std::optional<WindowState>& saved, const std::vector<Rect>& monitors) {
  RestorePlan plan;
  // With no state, or one equal to a default WindowState, the window keeps its current geometry,
  // that geometry is recorded, and it is shown.
  if (!saved || *saved == WindowState{}) {
    plan.record_current = true;
    plan.show_and_focus = true;
    return plan;
  }
  const WindowState& s = *saved;
  plan.decorated = s.decorated;
  // A maximized window is placed at its position from before maximizing, so unmaximizing later
  // returns it there.
  const Point position = s.maximized ? Point{s.prev_x, s.prev_y} : Point{s.x, s.y};
  const Rect rect{position, Size{s.width, s.height}};
  for (const Rect& monitor : monitors) {
    // The position is used only if the saved rectangle overlaps some monitor. Example: saved at x
    // 5000 with one 1920-wide monitor at 0 leaves the position unset.
    if (overlaps(rect, monitor)) {
      plan.position = position;
      break;
    }
  }
  // A zero or negative saved size is not applied.
  if (s.width > 0 && s.height > 0) plan.size = Size{s.width, s.height};
  plan.maximize = s.maximized;
  plan.fullscreen = s.fullscreen;
  plan.show_and_focus = s.visible;
  return plan;
}

WindowState capture_window_state(const Window& window) {
  WindowState s;
  const Size size = window.size();
  const Point position = window.position();
  const Point before = window.position_before_maximize();
  s.width = size.width;
  s.height = size.height;
  s.x = position.x;
  s.y = position.y;
  s.prev_x = before.x;
  s.prev_y = before.y;
  s.maximized = window.maximized();
  s.visible = window.visible();
  s.decorated = window.decorated();
  s.fullscreen = window.fullscreen();
  return s;
}

WindowStatePlugin::WindowStatePlugin(std::string file_name) : file_name_(std::move(file_name)) {}

void WindowStatePlugin::setup(PluginHost& host) {
  // The file path depends on the app identifier, so setup must run before any save, restore or
  // exit write.
  file_ = paths::config_dir(host.context().identifier) / file_name_;
  std::lock_guard lock(mutex_);
  cache_ = load_window_states(file_);
}

void WindowStatePlugin::on_window_created(PluginHost&, Window& window) {
  {
    std::lock_guard lock(mutex_);
    open_windows_.push_back(&window);
  }
  // restore takes mutex_ itself, so it is called only after the lock above is released.
  restore(window, all_state_flags);
}

void WindowStatePlugin::restore(Window& window, std::uint32_t flags) {
  std::optional<WindowState> saved;
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(window.label()); it != cache_.end()) saved = it->second;
  }
  // The saved state is copied out under the lock, and the plan is made and applied without holding
  // it.
  const RestorePlan plan = plan_restore(saved, window.monitors());
  if (plan.record_current) {
    std::lock_guard lock(mutex_);
    // Storing the current state means a first-start window already has an entry when the file is
    // next written.
    cache_[window.label()] = capture_window_state(window);
  }
  const auto wanted = [flags](StateFlag flag) { return covers(flags, flag); };
  if (plan.decorated && wanted(StateFlag::Decorations)) window.set_decorated(*plan.decorated);
  if (plan.position && wanted(StateFlag::Position)) window.set_position(*plan.position);
  if (plan.size && wanted(StateFlag::Size)) window.set_size(*plan.size);
  if (plan.maximize && wanted(StateFlag::Maximized)) window.maximize();
  if (plan.fullscreen && wanted(StateFlag::Fullscreen)) window.set_fullscreen(*plan.fullscreen);
  // Without the Visible flag the window is neither shown nor left hidden on purpose; it stays as
  // it is.
  if (!wanted(StateFlag::Visible)) return;
  if (plan.show_and_focus) {
    log::write(log::Level::Debug, log_target, "showing window {}", window.label());
    window.show_and_focus();
  } else {
    log::write(log::Level::Debug, log_target, "window {} stays hidden as saved", window.label());
  }
}

void WindowStatePlugin::on_window_event(PluginHost&, Window& window, const WindowEvent& event) {
  std::lock_guard lock(mutex_);
  if (event.kind == WindowEventKind::CloseRequested) {
    // The state is captured on the close request, while the window can still be asked.
    cache_[window.label()] = capture_window_state(window);
  } else if (event.kind == WindowEventKind::Destroyed) {
    // Removing the pointer keeps save_all and restore_state from reaching a destroyed window.
    std::erase(open_windows_, &window);
  }
}

void WindowStatePlugin::save_all(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  for (Window* window : open_windows_) {
    const WindowState now = capture_window_state(*window);
    // A label with no cache entry stores the full live state whatever the flags; an existing entry
    // takes only the flagged members. Example: flags Size on a cached window updates only width
    // and height.
    auto [it, fresh] = cache_.try_emplace(window->label(), now);
    if (!fresh) it->second = merge_state(it->second, now, flags);
  }
  // The file is written while the lock is held; a write error is not caught here.
  store_window_states(file_, cache_);
}

bool WindowStatePlugin::handle(PluginHost&, const PluginCall& call) {
  const auto& responder = call.invocation.responder;
  if (call.command == "filename") {
    responder->resolve(file_name_);
    return true;
  }
  // Returns false for any other command.
  if (call.command != "save_window_state" && call.command != "restore_state") return false;
  const std::uint32_t flags = state_flags(call);
  if (call.command == "save_window_state") {
    save_all(flags);
    responder->resolve(nullptr);
    return true;
  }
  // restore_state needs a label that names an open window; the search runs under the lock and the
  // restore after it.
  const std::string label = call.text("label");
  Window* window = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(open_windows_.begin(), open_windows_.end(), [&](Window* w) { return w->label() == label; });
    if (it != open_windows_.end()) window = *it;
  }
  // An unknown label is reported by throwing, and the responder is not resolved.
  if (window == nullptr) throw std::runtime_error(fmt::format("window not found: {}", label));
  restore(*window, flags);
  responder->resolve(nullptr);
  return true;
}

void WindowStatePlugin::on_exit(PluginHost&) {
  std::lock_guard lock(mutex_);
  try {
    // Writes the cache as it is, without capturing the open windows first; an error is logged and
    // does not stop the exit.
    store_window_states(file_, cache_);
  } catch (const std::exception& e) {
    log::write(log::Level::Warn, log_target, "window state not saved at exit: {}", e.what());
  }
}

}  // namespace shell
