/*
 * Feeds crash times to CrashReloadBudget and records each answer as a letter. The cases check that
 * reloads stop after the allowed run and start again once a reloaded page has stayed up for the
 * settle time.
 */
#include "crash_reload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

using std::chrono::seconds;

struct BudgetCase {
  const char* name;
  std::vector<int> crashes_at;  // seconds since start
  std::string reloads;          // per crash: 'R' reload, '-' give up
};

TEST(CrashReloadBudget, ReloadsABoundedNumberOfTimesInARow) {
  const std::vector<BudgetCase> cases{
      {"a first crash reloads", {0}, "R"},
      {"three crashes in a row reload, the fourth gives up", {0, 1, 2, 3}, "RRR-"},
      {"giving up holds while crashes keep coming", {0, 1, 2, 3, 4, 5}, "RRR---"},
      {"a page that stayed up a minute starts afresh", {0, 1, 2, 62, 63, 64, 65}, "RRRRRR-"},
      {"just short of a minute is still in a row", {0, 59, 118, 177}, "RRR-"},
      {"exactly a minute up starts afresh", {0, 60, 120, 180, 240}, "RRRRR"},
      {"after giving up, a late crash is a new run", {0, 1, 2, 3, 100}, "RRR-R"},
  };
  for (const auto& c : cases) {
    CrashReloadBudget budget;
    const CrashReloadBudget::Clock::time_point start{};
    std::string got;
    for (int at : c.crashes_at) got += budget.reload_after_crash(start + seconds(at)) ? 'R' : '-';
    EXPECT_EQ(got, c.reloads) << c.name;
  }
}

TEST(CrashReloadBudget, ResetGivesFreshReloads) {
  CrashReloadBudget budget(1, seconds(60));
  const CrashReloadBudget::Clock::time_point start{};
  EXPECT_TRUE(budget.reload_after_crash(start));
  EXPECT_FALSE(budget.reload_after_crash(start + seconds(1)));
  budget.reset();
  EXPECT_TRUE(budget.reload_after_crash(start + seconds(2)));
  EXPECT_FALSE(budget.reload_after_crash(start + seconds(3)));
}

}  // namespace
}  // namespace shell
