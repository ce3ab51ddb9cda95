/*
 * Checks that each reply time-out grows in step with the factor, the meter's settle time does not,
 * and the factor defaults to 1.
 */
#include "reply_timeouts.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ReplyTimeouts, TheFactorStretchesOnlyTheReplyTimeouts) {
  for (const unsigned factor : {1u, 10u, 100u}) {
    EXPECT_EQ(qm::relay_board_timings(factor).reply_timeout, factor * 200ms) << factor;
    EXPECT_EQ(qm::supply_timings(factor).response_timeout, factor * 1000ms) << factor;
    EXPECT_EQ(qm::meter_timings(factor).line_timeout, factor * 2000ms) << factor;
    EXPECT_EQ(qm::meter_timings(factor).setting_settle, 300ms) << factor;
  }
  EXPECT_EQ(qm::meter_timings().line_timeout, 2000ms);
}
