#include "crash_reload.hpp"

namespace shell {

bool CrashReloadBudget::reload_after_crash(Clock::time_point now) {
  // A reloaded page that stayed up long enough ended the run of crashes.
  if (last_reload_ && now - *last_reload_ >= settle_) used_ = 0;
  if (used_ >= reloads_) return false;
  ++used_;
  last_reload_ = now;
  return true;
}

void CrashReloadBudget::reset() {
  used_ = 0;
  last_reload_.reset();
}

}  // namespace shell
