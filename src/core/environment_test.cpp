/*
 * Checks the environment readers against tables of values, setting the variable through
 * test::ScopedEnv for each case. It also checks that the update-check warning reaches the log file
 * only for an unusable value, and that the timeout factor's notices quote the raw text.
 */
#include "environment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/command_fakes.hpp"

namespace qm {
namespace {

TEST(ExpertMode, OnlyExactlyOne) {
  struct Case {
    const char* value;
    bool expert;
  } cases[] = {{nullptr, false}, {"", false},   {"1", true},   {"true", false},
               {"01", false},    {" 1", false}, {"1 ", false}, {"\xff", false}};
  for (const auto& c : cases) {
    test::ScopedEnv env("MORVESSA_QM4200_EXPERT", c.value);
    EXPECT_EQ(is_expert_mode(), c.expert) << (c.value ? c.value : "<unset>");
  }
}

TEST(UpdateCheckPolicy, ValuesAndFallback) {
  struct Case {
    const char* value;
    const char* policy;
  } cases[] = {{nullptr, "boot"}, {"", "boot"},     {"boot", "boot"},  {"BOOT", "boot"},  {"none", "none"},
               {"NONE", "none"},  {"None", "none"}, {" none", "boot"}, {"never", "boot"}, {"\xff", "boot"}};
  for (const auto& c : cases) {
    test::ScopedEnv env("MORVESSA_QM4200_UPDATE_CHECK", c.value);
    EXPECT_EQ(update_check_policy(), c.policy) << (c.value ? c.value : "<unset>");
  }
}

TEST(UpdateCheckPolicy, WarnsWithTheValueAsReadOnlyWhenInvalid) {
  test::ScratchDir dir;
  shell::log::Settings settings;
  settings.level = shell::log::Level::Debug;
  // Without a time stamp the formatter gives a fixed "LEVEL [target] message" line that can be
  // compared exactly.
  settings.formatter = [](const shell::log::Record& r) {
    return fmt::format("{} [{}] {}", shell::log::level_name(r.level), r.target, r.message);
  };
  settings.log_file = dir.path() / "log";
  // Only the log file receives the lines, so read_log sees every warning.
  settings.to_stdout = false;
  shell::log::install(settings);
  auto read_log = [&] {
    std::ifstream in(dir.path() / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    test::ScopedEnv env("MORVESSA_QM4200_UPDATE_CHECK", "");
    EXPECT_EQ(update_check_policy(), "boot");
    test::ScopedEnv env2("MORVESSA_QM4200_UPDATE_CHECK", "NONE");
    EXPECT_EQ(update_check_policy(), "none");
  }
  // An empty value falls back without a warning, and a valid "NONE" gives none either.
  EXPECT_EQ(read_log(), "");
  test::ScopedEnv env("MORVESSA_QM4200_UPDATE_CHECK", " None");
  EXPECT_EQ(update_check_policy(), "boot");
  // The target is log_target, and the value keeps its leading space and case inside the quotes.
  EXPECT_EQ(read_log(),
            "WARN [qm4200_interface_lib] Invalid MORVESSA_QM4200_UPDATE_CHECK value \" None\", falling back to "
            "\"boot\"\n");
}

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
