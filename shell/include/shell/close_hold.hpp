#pragma once
// Holding a window's close back: a plug-in that must finish something first (a run of the bench to be
// wound down) takes a hold when the close is asked for, and the window stays until every hold is let
// go. Holds are let go from any thread; the close then goes on on the main thread.
#include <functional>
#include <memory>
#include <mutex>

namespace shell {

class CloseGate;

class CloseHold {
 public:
  CloseHold() = default;  // holds nothing
  ~CloseHold() { release(); }
  CloseHold(CloseHold&& other) noexcept = default;
  CloseHold& operator=(CloseHold&& other) noexcept;
  CloseHold(const CloseHold&) = delete;
  CloseHold& operator=(const CloseHold&) = delete;

  // Lets go; a second call does nothing.
  void release();
  explicit operator bool() const { return gate_ != nullptr; }

 private:
  friend class CloseGate;
  explicit CloseHold(std::shared_ptr<CloseGate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<CloseGate> gate_;
};

// One window's close: opens once the hooks that could take holds have run (seal) and no hold is left.
class CloseGate : public std::enable_shared_from_this<CloseGate> {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // `open` runs once, handed to `post` (the main thread's queue), when the gate opens.
  CloseGate(Post post, std::function<void()> open) : post_(std::move(post)), open_(std::move(open)) {}

  CloseHold hold();
  void seal();
  // True from the first hold until the gate opens.
  bool held() const;

 private:
  friend class CloseHold;
  void let_go();
  void open_locked(std::unique_lock<std::mutex>& lock);

  Post post_;
  std::function<void()> open_;
  mutable std::mutex mutex_;
  int holds_ = 0;
  bool sealed_ = false;
  bool opened_ = false;
};

}  // namespace shell
