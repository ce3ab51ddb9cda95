/*
 * Checks the text of format_log_line and then the values parse_log_level accepts. A log line has a
 * UTC date and time whose milliseconds are cut from microseconds, and the level padded to five
 * characters. Line-breaking and terminal-control characters in the message or target are escaped
 * while all other text is kept.
 */
#include "log_format.hpp"

#include <gtest/gtest.h>

#include "environment.hpp"

namespace qm {
namespace {

using shell::log::Level;
using namespace std::chrono;

// Builds a system_clock point from calendar fields taken as UTC, plus a microsecond remainder that
// exercises the millisecond field.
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
  // Percent signs and braces come out as they are because the message is a format argument, not
  // the format string.
  shell::log::Record record{Level::Info, "webview:app.js:3:1", "50% {done} [x]", at(2026, 1, 1, 0, 0, 0, {})};
  EXPECT_EQ(format_log_line(record), "2026-01-01 00:00:00.000 INFO  [webview:app.js:3:1] 50% {done} [x]");
}

// A page's message (or a device's text inside a native one) cannot start a line of its own: whatever
// would break the line, or move the cursor on a terminal, is written as an escape.
TEST(LogFormat, ControlCharactersInTheMessageAreEscaped) {
  const auto line = [](std::string message) {
    return format_log_line({Level::Info, "webview", std::move(message), at(2026, 1, 1, 0, 0, 0, {})});
  };
  const std::string head = "2026-01-01 00:00:00.000 INFO  [webview] ";
  struct Case {
    std::string message;
    std::string written;
  } cases[] = {
      {"Update available: 1.0 from x\n2026-01-01 00:00:00.000 ERROR [qm4200_interface_lib] forged",
       "Update available: 1.0 from x\\n2026-01-01 00:00:00.000 ERROR [qm4200_interface_lib] forged"},
      {"a\rb", "a\\rb"},
      {"tab\there", "tab\\there"},
      {"bell\x07 esc\x1b[2J del\x7f", "bell\\u{7} esc\\u{1b}[2J del\\u{7f}"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"next line\xc2\x85 line separator\xe2\x80\xa8 paragraph\xe2\x80\xa9",
       "next line\\u{85} line separator\\u{2028} paragraph\\u{2029}"},
      {"plain \\n and \"quotes\" stay, as does \xc3\xa9", "plain \\n and \"quotes\" stay, as does \xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line(c.message), head + c.written) << c.written;
    EXPECT_EQ(line(c.message).find('\n'), std::string::npos);
  }
}

TEST(LogFormat, APageLocationCannotBreakTheLineEither) {
  shell::log::Record record{Level::Info, "webview:x\n2026-01-01 00:00:00.000 ERROR [y", "m",
                            at(2026, 1, 1, 0, 0, 0, {})};
  // The target passes through the same escaping as the message.
  EXPECT_EQ(format_log_line(record), "2026-01-01 00:00:00.000 INFO  [webview:x\\n2026-01-01 00:00:00.000 ERROR [y] m");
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
