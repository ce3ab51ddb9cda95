#pragma once
// The one limit of every wait for a condition in the native tests. It is far longer than a healthy wait
// takes on a machine loaded many times over, so it only ends a test that hangs; how soon a peer answers
// never decides a test (CTest's per-test limit, 300 s, stays above it).
#include <chrono>
#include <functional>
#include <thread>

namespace qm::test {

inline constexpr std::chrono::milliseconds patient_limit = std::chrono::minutes(2);

// Polls `condition` every 5 ms until it holds, at most `limit`; returns whether it held.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = patient_limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qm::test
