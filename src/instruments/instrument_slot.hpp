#pragma once
// One instrument's slot: at most one connected client, behind a first-come-first-served lock that a
// command holds for its whole run. The client owns its port; releasing the client closes the port.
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
