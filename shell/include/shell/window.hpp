#pragma once
// A top-level window as hooks and plug-ins see it, whatever the window system. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/close_hold.hpp"

namespace shell {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  // With CloseRequested: the window's close, which a hook may hold back. A request made again while
  // the close is held comes with the same gate.
  std::shared_ptr<CloseGate> close_gate = nullptr;

  // Keeps the window until the hold is let go; holds nothing for other events.
  CloseHold hold_close() const { return close_gate ? close_gate->hold() : CloseHold{}; }
  bool close_held() const { return close_gate && close_gate->held(); }
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Size size() const = 0;       // inner size, logical pixels
  virtual Point position() const = 0;  // outer position
  // Where the window was before it was last maximized (its position when it is not maximized).
  virtual Point position_before_maximize() const = 0;
  virtual bool maximized() const = 0;
  virtual bool visible() const = 0;
  virtual bool decorated() const = 0;
  virtual bool fullscreen() const = 0;

  virtual void set_decorated(bool decorated) = 0;
  virtual void set_position(Point position) = 0;
  virtual void set_size(Size size) = 0;
  virtual void maximize() = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual void show_and_focus() = 0;

  // The geometry of every connected monitor.
  virtual std::vector<Rect> monitors() const = 0;
};

}  // namespace shell
