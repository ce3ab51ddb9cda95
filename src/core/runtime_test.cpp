#include "runtime.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/patience.hpp"

namespace qm {
namespace {

// The wait at shut-down: it ends when the tasks have, and gives up on one that does not.
TEST(RuntimeTasks, WaitEndsWithTheTasksOrGivesUp) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  runtime::spawn([released] { released.wait(); });
  EXPECT_FALSE(runtime::wait_for_tasks(std::chrono::milliseconds(20)));
  release.set_value();
  EXPECT_TRUE(runtime::wait_for_tasks(test::patient_limit));
}

}  // namespace
}  // namespace qm
