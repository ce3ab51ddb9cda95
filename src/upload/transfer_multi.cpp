/*
 * Runs libcurl requests through one multi handle on the calling thread. TransferMulti maps each
 * added easy handle to its completion callback; run_until performs, hands finished requests to
 * their callbacks, runs between, then polls. TransferWaker shares the multi pointer under a mutex,
 * so other threads can end a poll early.
 */
#include "transfer_multi.hpp"

#include <new>
#include <utility>

namespace qm {

void TransferWaker::wake() {
  std::lock_guard lock(mutex_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void TransferWaker::detach() {
  std::lock_guard lock(mutex_);
  multi_ = nullptr;
}

TransferMulti::TransferMulti() : multi_(curl_multi_init()) {
  if (multi_ == nullptr) throw std::bad_alloc();
  waker_ = std::make_shared<TransferWaker>(multi_);
}

TransferMulti::~TransferMulti() {
  // Detaching first means a wake arriving from another thread during teardown never touches the
  // handle being cleaned up.
  waker_->detach();
  for (auto& [easy, done] : running_) curl_multi_remove_handle(multi_, easy);
  curl_multi_cleanup(multi_);
}

void TransferMulti::add(CURL* easy, Done on_done) {
  running_.insert_or_assign(easy, std::move(on_done));
  curl_multi_add_handle(multi_, easy);
}

void TransferMulti::remove(CURL* easy) {
  if (running_.erase(easy) > 0) curl_multi_remove_handle(multi_, easy);
}

void TransferMulti::run_until(const std::function<bool()>& finished, const std::function<void()>& between,
                              std::chrono::milliseconds max_wait) {
  while (true) {
    int active = 0;
    curl_multi_perform(multi_, &active);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode result = message->data.result;
      auto it = running_.find(easy);
      if (it == running_.end()) continue;
      // The callback is moved out and its entry erased before it runs, so it can add or remove
      // requests while it runs.
      Done done = std::move(it->second);
      running_.erase(it);
      curl_multi_remove_handle(multi_, easy);
      if (done) done(result);
    }
    between();
    if (finished()) return;
    // Returns after max_wait, on socket activity, or at once when curl_multi_wakeup is called.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(max_wait.count()), nullptr);
  }
}

}  // namespace qm
