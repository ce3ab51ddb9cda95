/*
 * A CloseGate counts outstanding holds and, once sealed with none left, posts its open callback a
 * single time. Each CloseHold gives its count back when released or replaced.
 */
#include "shell/close_hold.hpp"

namespace shell {

CloseHold& CloseHold::operator=(CloseHold&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

void CloseHold::release() {
  if (auto gate = std::move(gate_)) gate->let_go();
}

CloseHold CloseGate::hold() {
  std::lock_guard lock(mutex_);
  if (opened_) return CloseHold{};
  ++holds_;
  return CloseHold{shared_from_this()};
}

void CloseGate::seal() {
  std::unique_lock lock(mutex_);
  sealed_ = true;
  if (holds_ == 0) open_locked(lock);
}

bool CloseGate::held() const {
  std::lock_guard lock(mutex_);
  return holds_ > 0 && !opened_;
}

void CloseGate::let_go() {
  std::unique_lock lock(mutex_);
  if (--holds_ == 0 && sealed_) open_locked(lock);
}

void CloseGate::open_locked(std::unique_lock<std::mutex>& lock) {
  if (opened_) return;
  opened_ = true;
  // The callback is moved out and the mutex released before posting, so post_ never runs under the
  // lock.
  auto open = std::move(open_);
  lock.unlock();
  post_(std::move(open));
}

}  // namespace shell
