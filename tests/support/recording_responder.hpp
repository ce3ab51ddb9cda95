#pragma once
// A responder that records the one outcome of a call, for tests of commands and plug-ins alike (it needs
// only the shell's IPC interface).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "patience.hpp"
#include "shell/ipc.hpp"

namespace qm::test {

// Records the first outcome and counts every one; wait() blocks until the first arrived (bounded).
class RecordingResponder : public shell::Responder {
 public:
  void resolve(shell::json value) override { settle(std::move(value), std::nullopt); }
  void reject(std::string text) override { settle(std::nullopt, std::move(text)); }

  bool wait(std::chrono::milliseconds limit = qm::test::patient_limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return settled_; });
  }
  bool settled() const {
    std::lock_guard lock(mutex_);
    return settled_;
  }
  int outcomes() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // The first outcome: nothing until wait() has seen it, and never changed after (a large answer is not
  // copied for each look).
  const std::optional<shell::json>& value() const {
    std::lock_guard lock(mutex_);
    return settled_ ? value_ : none_;
  }
  const std::optional<std::string>& error() const {
    std::lock_guard lock(mutex_);
    return settled_ ? error_ : no_error_;
  }

 private:
  void settle(std::optional<shell::json> value, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (settled_) return;
    settled_ = true;
    value_ = std::move(value);
    error_ = std::move(error);
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool settled_ = false;
  int count_ = 0;
  std::optional<shell::json> value_;
  std::optional<std::string> error_;
  const std::optional<shell::json> none_;
  const std::optional<std::string> no_error_;
};

}  // namespace qm::test
