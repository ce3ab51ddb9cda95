#include "log_format.hpp"

#include <gtest/gtest.h>

#include "environment.hpp"

namespace qm {
namespace {

using shell::log::Level;
using namespace std::chrono;

system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, microseconds extra) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + extra;
}

TEST(LogFormat, LineHasUtcTimeTruncatedMillisPaddedLevelAndTarget) {
  struct Case {
    Level level;
    system_clock::time_point time;
    std::string expected;
  } cases[] = {
      {Level::Warn, at(2026, 12, 13, 23, 15, 42, microseconds{123'999}),
       "2026-12-13 23:15:42.123 WARN  [qm4200_interface_lib] message"},
      {Level::Info, at(2026, 12, 13, 23, 59, 59, microseconds{999'600}),
       "2026-12-13 23:59:59.999 INFO  [qm4200_interface_lib] message"},
      {Level::Error, at(2027, 1, 2, 3, 4, 5, microseconds{6'000}),
       "2027-01-02 03:04:05.006 ERROR [qm4200_interface_lib] message"},
      {Level::Debug, at(2026, 1, 1, 0, 0, 0, microseconds{0}),
       "2026-01-01 00:00:00.000 DEBUG [qm4200_interface_lib] message"},
      {Level::Trace, at(2026, 6, 30, 12, 0, 0, microseconds{1}),
       "2026-06-30 12:00:00.000 TRACE [qm4200_interface_lib] message"},
  };
  for (const auto& c : cases) {
    shell::log::Record record{c.level, "qm4200_interface_lib", "message", c.time};
    EXPECT_EQ(format_log_line(record), c.expected);
  }
}

TEST(LogFormat, MessageIsWrittenAsIs) {
  shell::log::Record record{Level::Info, "webview:app.js:3:1", "50% {done} [x]", at(2026, 1, 1, 0, 0, 0, {})};
  EXPECT_EQ(format_log_line(record), "2026-01-01 00:00:00.000 INFO  [webview:app.js:3:1] 50% {done} [x]");
}

TEST(LogLevelSetting, ValuesOfTheVariable) {
  const std::string notice_prefix = "Invalid MORVESSA_QM4200_LOG_LEVEL value ";
  struct Case {
    std::optional<std::string> raw;
    Level level;
    std::optional<std::string> notice;
  } cases[] = {
      {std::nullopt, Level::Debug, std::nullopt},
      {"", Level::Debug, std::nullopt},
      {"info", Level::Info, std::nullopt},
      {"Warn", Level::Warn, std::nullopt},
      {"warn", Level::Warn, std::nullopt},
      {"OFF", Level::Off, std::nullopt},
      {"ERROR", Level::Error, std::nullopt},
      {"trace", Level::Trace, std::nullopt},
      {"DeBuG", Level::Debug, std::nullopt},
      {"verbose", Level::Debug, notice_prefix + "\"verbose\", falling back to \"debug\""},
      {"warning", Level::Debug, notice_prefix + "\"warning\", falling back to \"debug\""},
      {" info", Level::Debug, notice_prefix + "\" info\", falling back to \"debug\""},
      {"a\"b\\c\n", Level::Debug, notice_prefix + "\"a\\\"b\\\\c\\n\", falling back to \"debug\""},
  };
  for (const auto& c : cases) {
    auto setting = parse_log_level(c.raw);
    EXPECT_EQ(setting.level, c.level) << c.raw.value_or("<unset>");
    EXPECT_EQ(setting.notice, c.notice) << c.raw.value_or("<unset>");
  }
}

}  // namespace
}  // namespace qm
