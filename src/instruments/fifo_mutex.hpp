#pragma once
// A mutual-exclusion lock that serves waiters strictly in the order they asked (a ticket lock). The
// instrument commands each run on a thread of their own and may hold it across serial I/O and sleeps.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace qm {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return now_serving_ == ticket; });
  }

  // Waits in line for at most `limit`; a waiter that gives up leaves the line, and those after it move
  // up when their turn comes.
  bool try_lock_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    if (turn_.wait_for(guard, limit, [&] { return now_serving_ == ticket; })) return true;
    given_up_.insert(ticket);
    return false;
  }

  // The holder and the waiters, for diagnostics.
  std::uint64_t queued() {
    std::lock_guard guard(mutex_);
    return next_ticket_ - now_serving_ - given_up_.size();
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++now_serving_;
      while (given_up_.erase(now_serving_) != 0) ++now_serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
  std::set<std::uint64_t> given_up_;
};

}  // namespace qm
