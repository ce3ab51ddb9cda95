#pragma once
// Drives the HTTP requests of one transfer on the calling thread. A wait can be ended at once from any
// thread, so a cancel never has to wait for a stalled peer.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <curl/curl.h>

namespace qm {

// Wakes the loop from any thread; does nothing once the loop is gone.
class TransferWaker {
 public:
  explicit TransferWaker(CURLM* multi) : multi_(multi) {}
  void wake();
  void detach();

 private:
  std::mutex mutex_;
  CURLM* multi_;
};

class TransferMulti {
 public:
  using Done = std::function<void(CURLcode)>;

  TransferMulti();
  ~TransferMulti();
  TransferMulti(const TransferMulti&) = delete;
  TransferMulti& operator=(const TransferMulti&) = delete;

  // `on_done` runs inside run_until, outside any libcurl callback, once the request has ended.
  void add(CURL* easy, Done on_done);
  // Takes a request out before it ended; nothing happens when it is not in.
  void remove(CURL* easy);

  std::shared_ptr<TransferWaker> waker() const { return waker_; }

  // Runs requests until `finished` holds. `between` runs after every round, outside libcurl callbacks,
  // where paused requests may be resumed. A wait lasts at most `max_wait` or until woken.
  void run_until(const std::function<bool()>& finished, const std::function<void()>& between,
                 std::chrono::milliseconds max_wait);

 private:
  CURLM* multi_;
  std::shared_ptr<TransferWaker> waker_;
  std::unordered_map<CURL*, Done> running_;
};

}  // namespace qm
