/*
 * Keeps one run's state under a single mutex: end and give_up each clear the active flag and wake
 * any waiter, and wait_for_end reports which of them did, or a timeout.
 */
#include "bench_run.hpp"

namespace qm {

void BenchRun::begin() {
  std::lock_guard lock(mutex_);
  active_ = true;
  given_up_ = false;
  not_restored_.clear();
}

void BenchRun::end(std::string not_restored) {
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    not_restored_ = std::move(not_restored);
  }
  changed_.notify_all();
}

void BenchRun::give_up() {
  {
    std::lock_guard lock(mutex_);
    // A give-up after end is ignored, so the waiter still sees Ended and its not-restored text.
    if (!active_) return;
    active_ = false;
    given_up_ = true;
  }
  changed_.notify_all();
}

bool BenchRun::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

RunEnd BenchRun::wait_for_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return !active_; })) return {RunEnd::Kind::TimedOut, {}};
  if (given_up_) return {RunEnd::Kind::GivenUp, {}};
  return {RunEnd::Kind::Ended, not_restored_};
}

}  // namespace qm
