#pragma once
// Waiting, before a page goes away, until the web view's storage process has taken in what the page
// stored. A page's localStorage writes travel to that process on their own, and when the program ends
// the process writes out only what has reached it by then: a write still on its way (the process busy
// or descheduled at the close) was lost with it.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>

namespace shell {

// A wait begun by settle_page_storage; dropping it cancels the wait (`done` is then never called).
class PageStorageWait {
 public:
  struct State;
  explicit PageStorageWait(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~PageStorageWait();
  PageStorageWait(const PageStorageWait&) = delete;
  PageStorageWait& operator=(const PageStorageWait&) = delete;

 private:
  std::shared_ptr<State> state_;
};

// Calls `done` once the page's earlier storage writes have reached the storage process, or after
// `limit` (a hung page or a stuck storage process must not keep the program from ending), or soon
// when the page cannot be asked. `settled` says whether the storage process answered. Main thread.
std::unique_ptr<PageStorageWait> settle_page_storage(WebKitWebView* view, std::chrono::milliseconds limit,
                                                     std::function<void(bool settled)> done);

}  // namespace shell
