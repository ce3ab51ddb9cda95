/*
 * Tests FifoMutex: blocked lock() callers are granted the lock in the order they asked, and a
 * try_lock_for that times out stops counting in queued() and no longer holds up the waiter behind
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fifo_mutex.hpp"

TEST(FifoMutex, WaitersAreServedInArrivalOrder) {
  qm::FifoMutex lock;
  std::mutex order_mutex;
  std::vector<int> order;
  lock.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&, i] {
      lock.lock();
      {
        std::lock_guard g(order_mutex);
        order.push_back(i);
      }
      lock.unlock();
    });
    // Each asks before the next one starts.
    for (int k = 0; k < 2000 && lock.queued() < static_cast<std::uint64_t>(i) + 2; ++k) {
      // Polls until this waiter is counted (holder plus i+1 waiters) so the next thread's ticket
      // is surely later.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  lock.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(FifoMutex, AWaiterThatGivesUpLeavesTheLine) {
  qm::FifoMutex lock;
  lock.lock();
  EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(1)));
  std::thread later([&] {
    lock.lock();
    lock.unlock();
  });
  // Waits for the holder and the thread to be counted; the given-up ticket does not count, so two
  // is expected.
  for (int k = 0; k < 120000 && lock.queued() < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(lock.queued(), 2u);
  lock.unlock();
  later.join();
  // A zero limit succeeds because the lock is free and no ticket is waiting.
  EXPECT_TRUE(lock.try_lock_for(std::chrono::milliseconds(0)));
  lock.unlock();
}
