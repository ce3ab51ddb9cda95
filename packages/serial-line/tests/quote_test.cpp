/*
 * Checks serial_line::quote against a table of inputs under both NUL escape forms, and checks
 * which form it uses by default.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "serial_line/text.hpp"

using namespace std::string_view_literals;
using serial_line::NulEscape;
using serial_line::quote;

TEST(SerialLineQuote, EscapesAsTheNulFormSays) {
  struct Case {
    std::string_view text;
    NulEscape nul;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"x\0\x01"sv, NulEscape::Backslash0, R"("x\0\u{1}")"},
      {"x\0\x01"sv, NulEscape::CodePoint, R"("x\u{0}\u{1}")"},
      {"a\"b\\c\t\r\n"sv, NulEscape::Backslash0, R"("a\"b\\c\t\r\n")"},
      {"a\"b\\c\t\r\n"sv, NulEscape::CodePoint, R"("a\"b\\c\t\r\n")"},
      // C1 controls are escaped, other non-ASCII text is kept as it is.
      {"\x7f\xc2\x85 \xc3\xa9"sv, NulEscape::CodePoint, "\"\\u{7f}\\u{85} \xc3\xa9\""},
      {""sv, NulEscape::Backslash0, R"("")"},
  };
  for (const Case& c : cases) {
    // The trace names each case by its default-form quote, so a failure stays readable even when
    // the input holds NULs.
    SCOPED_TRACE(quote(c.text));
    EXPECT_EQ(quote(c.text, c.nul), c.quoted);
  }
}

TEST(SerialLineQuote, WritesNulAsCodePointByDefault) { EXPECT_EQ(quote("\0"sv), R"("\u{0}")"); }
