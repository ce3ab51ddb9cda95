#pragma once
// Work for the main thread, posted from any thread. Runs in the order posted; posting never waits.
#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class MainQueue {
 public:
  void post(std::function<void()> work);
  // Runs `work` at once when called on the main thread with nothing posted still waiting, which keeps
  // the order of posts; otherwise posts it.
  void run_or_post(std::function<void()> work);

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool scheduled_ = false;
  // The batch being drained (main thread only); a nested main loop may drain it further.
  std::deque<std::function<void()>> running_;
};

}  // namespace shell
