#include <glib.h>

#include "main_queue.hpp"

namespace shell {

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
  if (!scheduled_) {
    scheduled_ = true;
    // One idle source drains everything queued so far, so the order of posts is kept.
    g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainQueue::drain), this, nullptr);
  }
}

void MainQueue::run_or_post(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default()) && running_.empty()) {
    std::unique_lock lock(mutex_);
    if (work_.empty()) {
      lock.unlock();
      work();
      return;
    }
  }
  post(std::move(work));
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  {
    std::lock_guard lock(queue->mutex_);
    for (auto& work : queue->work_) queue->running_.push_back(std::move(work));
    queue->work_.clear();
    queue->scheduled_ = false;
  }
  // Work posted while this batch runs waits for the next drain, so a busy poster cannot starve the loop.
  while (!queue->running_.empty()) {
    auto work = std::move(queue->running_.front());
    queue->running_.pop_front();
    work();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace shell
