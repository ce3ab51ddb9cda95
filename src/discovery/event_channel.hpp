#pragma once
// A thread-safe queue of events from a producer thread to one consumer that may wait on several
// queues at once: the queues it waits on share one Waker.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace qm {

class Waker {
 public:
  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }

  // Returns once notify() has been called since `seen` was read, or once stop is requested.
  void wait(std::uint64_t seen, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return generation_ != seen; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t generation_ = 0;
};

template <class T>
class EventChannel {
 public:
  EventChannel() : waker_(std::make_shared<Waker>()) {}

  // Values sent to a closed channel are dropped.
  void send(T value) {
    std::shared_ptr<Waker> waker;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(value));
      waker = waker_;
    }
    waker->notify();
  }

  // The consumer's end: values still queued can be received, nothing more arrives.
  void close() {
    std::shared_ptr<Waker> waker;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waker = waker_;
    }
    waker->notify();
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Every later send notifies this waker; values queued before are found by try_receive.
  void set_waker(std::shared_ptr<Waker> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> queue_;
  bool closed_ = false;
  std::shared_ptr<Waker> waker_;
};

}  // namespace qm
