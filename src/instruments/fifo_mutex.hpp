#pragma once
// A mutual-exclusion lock that serves waiters strictly in the order they asked (a ticket lock). The
// instrument commands each run on a thread of their own and may hold it across serial I/O and sleeps.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qm {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return now_serving_ == ticket; });
  }

  // The holder and the waiters, for diagnostics.
  std::uint64_t queued() {
    std::lock_guard guard(mutex_);
    return next_ticket_ - now_serving_;
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++now_serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

}  // namespace qm
