/*
 * Tests MainQueue's ordering rules, with the test thread owning the default main context as the
 * main thread does. run_or_post runs work at once only when nothing waits, work posted earlier
 * keeps its place ahead of it, work queued during a drain waits for that batch to finish, and work
 * from another thread waits for the loop. `order` records which closure ran when.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "main_queue.hpp"

namespace shell {
namespace {

// The test thread owns the default main context, as the main thread does while the program runs.
class MainQueueTest : public ::testing::Test {
 protected:
  // Owning the default context is what makes g_main_context_is_owner true, the condition under
  // which run_or_post may run work inline.
  void SetUp() override { ASSERT_TRUE(g_main_context_acquire(g_main_context_default())); }
  void TearDown() override {
    // Runs any idle drain still pending before the fixture is torn down, so none fires later
    // against a destroyed queue and `order`.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_context_release(g_main_context_default());
  }
  void turn_until_idle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  MainQueue queue;
  std::vector<int> order;
};

TEST_F(MainQueueTest, RunsAtOnceOnTheMainThreadWhenNothingWaits) {
  queue.run_or_post([this] { order.push_back(1); });
  EXPECT_EQ(order, std::vector<int>{1});
}

TEST_F(MainQueueTest, KeepsTheOrderOfWorkPostedBefore) {
  queue.post([this] { order.push_back(1); });
  queue.run_or_post([this] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  turn_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Closure 1 calls run_or_post while closure 2 is still in running_, so its work is posted and runs
// in the next drain, after 2.
TEST_F(MainQueueTest, WorkOfADrainGoesAfterTheRestOfItsBatch) {
  queue.post([this] {
    order.push_back(1);
    queue.run_or_post([this] { order.push_back(3); });
  });
  queue.post([this] { order.push_back(2); });
  turn_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainQueueTest, OtherThreadsPost) {
  // The worker thread does not own the main context, so run_or_post posts instead of running, and
  // nothing runs until the loop turns.
  std::thread worker([this] { queue.run_or_post([this] { order.push_back(1); }); });
  worker.join();
  EXPECT_TRUE(order.empty());
  turn_until_idle();
  EXPECT_EQ(order, std::vector<int>{1});
}

}  // namespace
}  // namespace shell
