#pragma once
// When a window's page process dies, the page is loaded again, but only a few times in a row: a page
// that kills its process at every load would otherwise be reloaded for ever.
#include <chrono>
#include <optional>

namespace shell {

class CrashReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The default lets three reloads in a row; a page that then stays up for a minute starts afresh.
  static constexpr int default_reloads = 3;
  static constexpr Clock::duration default_settle = std::chrono::seconds(60);

  explicit CrashReloadBudget(int reloads = default_reloads, Clock::duration settle = default_settle)
      : reloads_(reloads), settle_(settle) {}

  // Called when the page process died at `now`: true when the page should be reloaded, false once the
  // reloads in a row are used up.
  bool reload_after_crash(Clock::time_point now);
  // Starts afresh, as after the user asked for one more try.
  void reset();

 private:
  int reloads_;
  Clock::duration settle_;
  int used_ = 0;
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace shell
