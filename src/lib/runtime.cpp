#include "runtime.hpp"

#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qm::runtime {

void spawn(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}

void post_blocking(std::function<void()> work) {
  // Never destroyed: the process ends without waiting for blocking work.
  static auto* pool = new boost::asio::thread_pool(8);
  boost::asio::post(*pool, std::move(work));
}

}  // namespace qm::runtime
