#pragma once
// The calibration run a page has under way, as far as the native side must know of it: a close request
// during a run waits, within a bound, for the page to stop the run and wind the unit and the bench down.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace qm {

struct RunEnd {
  enum class Kind {
    Ended,     // the page said its run and clean-up are over
    TimedOut,  // the bound passed first
    GivenUp,   // the page went away, or the close was asked for again
  };
  Kind kind;
  // As the page told it: what its clean-up could not restore; empty when everything was.
  std::string not_restored;
};

class BenchRun {
 public:
  void begin();
  void end(std::string not_restored);
  // Nobody is left to end the run: its page went away, or the operator insists on closing.
  void give_up();
  bool active() const;
  // Waits until the run is over, at most `limit`.
  RunEnd wait_for_end(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool active_ = false;
  bool given_up_ = false;
  std::string not_restored_;
};

}  // namespace qm
