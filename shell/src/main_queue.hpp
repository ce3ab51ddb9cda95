#pragma once
// Work for the main thread, posted from any thread. Runs in the order posted; posting never waits.
#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class MainQueue {
 public:
  void post(std::function<void()> work);

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool scheduled_ = false;
};

}  // namespace shell
