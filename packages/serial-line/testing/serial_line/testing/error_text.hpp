#pragma once
// Small helpers of the driver tests: the text an expected error carries, and the CPU time a thread used
// (to show that a wait sleeps rather than spins).
#include <ctime>
#include <string>

namespace qm::test {

// The what() of the Error that f throws, or "no error" when it returns.
template <class Error, class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace qm::test
