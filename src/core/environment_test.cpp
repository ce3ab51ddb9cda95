#include "environment.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(InstrumentTimeoutFactorSetting, ValuesOfTheVariable) {
  const auto invalid = [](const std::string& shown) {
    return "Invalid MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR value " + shown +
           " (a whole number from 1 to 100), falling back to 1";
  };
  const struct Case {
    std::optional<std::string> raw;
    unsigned factor;
    std::optional<std::string> notice;
  } cases[] = {
      {std::nullopt, 1, std::nullopt},
      {"", 1, std::nullopt},
      {"1", 1, std::nullopt},
      {"10", 10, std::nullopt},
      {"100", 100, std::nullopt},
      {"0", 1, invalid("\"0\"")},
      {"101", 1, invalid("\"101\"")},
      {"-2", 1, invalid("\"-2\"")},
      {"3x", 1, invalid("\"3x\"")},
      {" 3", 1, invalid("\" 3\"")},
      {"99999999999999999999", 1, invalid("\"99999999999999999999\"")},
      {"a\"b\n", 1, invalid("\"a\\\"b\\n\"")},
  };
  for (const auto& c : cases) {
    const TimeoutFactorSetting setting = parse_instrument_timeout_factor(c.raw);
    EXPECT_EQ(setting.factor, c.factor) << c.raw.value_or("<unset>");
    EXPECT_EQ(setting.notice, c.notice) << c.raw.value_or("<unset>");
  }
}

}  // namespace
}  // namespace qm
