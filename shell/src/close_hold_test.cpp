/*
 * Drives a CloseGate with a queue that stores posted work until the test runs it. Each test can
 * then see when the gate posts its open callback and how often.
 */
#include "shell/close_hold.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace shell {
namespace {

// The gate's posts, run when the test says, as the main loop would.
struct Queue {
  std::vector<std::function<void()>> posted;
  CloseGate::Post post() {
    return [this](std::function<void()> work) { posted.push_back(std::move(work)); };
  }
};

TEST(CloseGate, OpensAtOnceWhenNothingHoldsIt) {
  Queue queue;
  int opened = 0;
  auto gate = std::make_shared<CloseGate>(queue.post(), [&] { ++opened; });
  gate->seal();
  ASSERT_EQ(queue.posted.size(), 1u);
  queue.posted[0]();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(gate->held());
}

TEST(CloseGate, OpensOnceWhenTheLastHoldIsLetGoFromAnyThread) {
  Queue queue;
  int opened = 0;
  auto gate = std::make_shared<CloseGate>(queue.post(), [&] { ++opened; });
  CloseHold first = gate->hold();
  CloseHold second = gate->hold();
  gate->seal();
  EXPECT_TRUE(gate->held());
  EXPECT_TRUE(queue.posted.empty());
  // Releasing on another thread only lowers the count; with the second hold still out, nothing is
  // posted.
  std::thread([hold = std::move(first)]() mutable { hold.release(); }).join();
  EXPECT_TRUE(queue.posted.empty());
  second.release();
  // A second release of the same hold finds its gate already moved out and does nothing.
  second.release();
  ASSERT_EQ(queue.posted.size(), 1u);
  queue.posted[0]();
  EXPECT_EQ(opened, 1);
  // A hold asked for once the gate is open holds nothing.
  EXPECT_FALSE(gate->hold());
  EXPECT_EQ(queue.posted.size(), 1u);
}

TEST(CloseGate, AHoldLetGoBeforeTheHooksHaveAllRunDoesNotOpenIt) {
  Queue queue;
  auto gate = std::make_shared<CloseGate>(queue.post(), [] {});
  { CloseHold brief = gate->hold(); }
  EXPECT_TRUE(queue.posted.empty());
  gate->seal();
  EXPECT_EQ(queue.posted.size(), 1u);
}

}  // namespace
}  // namespace shell
