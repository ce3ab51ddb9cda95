#include "runtime.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qm::runtime {
namespace {

struct RunningTasks {
  std::mutex mutex;
  std::condition_variable none_left;
  std::size_t count = 0;

  void finished() {
    {
      std::lock_guard lock(mutex);
      --count;
    }
    none_left.notify_all();
  }
};

// Never destroyed: a task that outlives the wait at shut-down still counts itself out.
RunningTasks& running() {
  static auto* tasks = new RunningTasks();
  return *tasks;
}

}  // namespace

void spawn(std::function<void()> task) {
  RunningTasks& tasks = running();
  {
    std::lock_guard lock(tasks.mutex);
    ++tasks.count;
  }
  try {
    std::thread([task = std::move(task), &tasks] {
      struct CountOut {
        RunningTasks& tasks;
        ~CountOut() { tasks.finished(); }
      } count_out{tasks};
      task();
    }).detach();
  } catch (...) {
    tasks.finished();
    throw;
  }
}

bool wait_for_tasks(std::chrono::milliseconds limit) {
  RunningTasks& tasks = running();
  std::unique_lock lock(tasks.mutex);
  return tasks.none_left.wait_for(lock, limit, [&] { return tasks.count == 0; });
}

void post_blocking(std::function<void()> work) {
  // Never destroyed: the process ends without waiting for blocking work.
  static auto* pool = new boost::asio::thread_pool(8);
  boost::asio::post(*pool, std::move(work));
}

}  // namespace qm::runtime
