#pragma once
// One instrument's slot: at most one connected client, behind a first-come-first-served lock that a
// command holds for its whole run. The client owns its port; releasing the client closes the port.
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "fifo_mutex.hpp"

namespace qm {

template <class Client>
class InstrumentSlot {
 public:
  // Runs `action` with the slot locked, on the slot's client pointer (empty: not connected).
  template <class Action>
  decltype(auto) with_locked(Action&& action) {
    std::lock_guard guard(lock_);
    return std::forward<Action>(action)(client_);
  }

  // The command that holds the slot and those waiting for it.
  std::uint64_t queued() { return lock_.queued(); }

  // As with_locked, but waiting in line for at most `limit`; false when the slot stayed busy.
  template <class Action>
  bool try_with_locked_for(std::chrono::steady_clock::duration limit, Action&& action) {
    if (!lock_.try_lock_for(limit)) return false;
    std::lock_guard guard(lock_, std::adopt_lock);
    std::forward<Action>(action)(client_);
    return true;
  }

  // Takes the client out under the lock; the caller releases it after the lock is gone.
  std::unique_ptr<Client> take() {
    std::lock_guard guard(lock_);
    return std::move(client_);
  }

 private:
  FifoMutex lock_;
  std::unique_ptr<Client> client_;
};

}  // namespace qm
