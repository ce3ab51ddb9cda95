#pragma once
// A page's progress channel as tests see it: records every message in order; can play a page that is
// gone.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "patience.hpp"
#include "shell/ipc.hpp"

namespace qm::test {

class RecordingChannel : public shell::Channel {
 public:
  explicit RecordingChannel(bool page_gone = false) : page_gone_(page_gone) {}

  void send(shell::json message) override {
    std::lock_guard lock(mutex_);
    ++attempts_;
    cv_.notify_all();
    if (page_gone_) throw std::runtime_error("the page is gone");
    messages_.push_back(std::move(message));
  }

  std::vector<shell::json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // Waits (bounded) until at least `count` messages were sent.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = qm::test::patient_limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return attempts_ >= count; });
  }

  std::size_t attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  bool page_gone_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<shell::json> messages_;
  std::size_t attempts_ = 0;
};

}  // namespace qm::test
