#pragma once
// The asynchronous runtime: tasks of their own, and a blocking pool for file and rendering work.
#include <chrono>
#include <functional>
#include <future>
#include <type_traits>

namespace qm::runtime {

// Starts a task of its own. Tasks may block (serial reads, transfers); nothing waits for one, except
// the brief wait at shut-down.
void spawn(std::function<void()> task);

// Waits until every task started by spawn has returned, for at most `limit`. True when none is left.
bool wait_for_tasks(std::chrono::milliseconds limit);

// Queues work on the blocking pool.
void post_blocking(std::function<void()> work);

// Runs work on the blocking pool and waits for its result; exceptions travel back to the caller.
template <class F>
auto blocking(F&& work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto result = task->get_future();
  post_blocking([task] { (*task)(); });
  return result.get();
}

}  // namespace qm::runtime
