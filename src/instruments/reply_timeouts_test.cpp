#include "reply_timeouts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

TEST(ReplyTimeouts, TheFactorStretchesOnlyTheReplyTimeouts) {
  const struct {
    const char* value;  // nullptr: unset
    unsigned factor;
  } cases[] = {{nullptr, 1}, {"1", 1}, {"10", 10}, {"100", 100}, {"0", 1}, {"101", 1}, {"-2", 1}, {"3x", 1}, {"", 1}};
  for (const auto& c : cases) {
    if (c.value != nullptr) {
      ::setenv("MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR", c.value, 1);
    } else {
      ::unsetenv("MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR");
    }
    const char* shown = c.value != nullptr ? c.value : "(unset)";
    EXPECT_EQ(qm::reply_timeout_factor(), c.factor) << shown;
    EXPECT_EQ(qm::relay_board_timings().reply_timeout, c.factor * 200ms) << shown;
    EXPECT_EQ(qm::supply_timings().response_timeout, c.factor * 1000ms) << shown;
    EXPECT_EQ(qm::meter_timings().line_timeout, c.factor * 2000ms) << shown;
    EXPECT_EQ(qm::meter_timings().setting_settle, 300ms) << shown;
  }
  ::unsetenv("MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR");
}
