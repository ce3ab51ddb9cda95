/*
 * Pins down, case by case, how the driver reads the meter's replies and writes numbers back. Each
 * table pairs an input text with the exact kind, value or wire text expected, and each check
 * streams the input so a failure names its case. Inputs that must be refused are listed apart and
 * must yield an empty optional.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bk2831e/error.hpp"
#include "bk2831e/parsing.hpp"
#include "serial_line/text.hpp"

using namespace bk2831e;

// Case and surrounding white space are ignored, so ":fetc?" against " :FETC?\r" is Full. A line is
// Partial when it is empty, a prefix of the command, longer than it, or shares its first two
// bytes. Otherwise it is None, so ":X" against ":FETC?" shares only the colon and is None.
TEST(ClassifyEcho, Table) {
  struct Case {
    const char* command;
    const char* line;
    EchoMatch expected;
  };
  // The one-byte rows show that a command of one byte never yields Partial, while an empty command
  // against an empty line counts as Full.
  const std::vector<Case> cases = {
      {":FETC?", ":FETC?", EchoMatch::Full},
      {":fetc?", " :FETC?\r", EchoMatch::Full},
      {":FETC?", "", EchoMatch::Partial},
      {":FETC?", ":FE", EchoMatch::Partial},
      {":FETC?", ":FX", EchoMatch::Partial},  // same first two bytes
      {":FUNC?", ":FUNC? VOLT:DC", EchoMatch::Partial},
      {":FETC?", "+1.2", EchoMatch::None},
      {":FETC?", ":X", EchoMatch::None},
      {":FETC?", ":", EchoMatch::Partial},  // a prefix of the command
      {"*IDN?", "BK PRECISION,2831E", EchoMatch::None},
      {"X", "XYZ", EchoMatch::None},  // one-byte commands have no partial echo
      {"X", "", EchoMatch::None},
      {"", "", EchoMatch::Full},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_echo(c.command, c.line), c.expected) << c.command << " / " << c.line;
  }
}

// Names are matched in any case after trimming, and surrounding quotes are stripped even when
// doubled. A space inside the quotes, a bare "VOLT", or a name with extra nodes is refused.
TEST(ParseFunctionReply, AcceptsTheNineNamesInAnyCaseAndQuotes) {
  EXPECT_EQ(parse_function_reply("\"VOLT:DC\""), MeasurementFunction::VoltageDc);
  EXPECT_EQ(parse_function_reply(" volt:dc\r\n"), MeasurementFunction::VoltageDc);
  EXPECT_EQ(parse_function_reply("curr:ac"), MeasurementFunction::CurrentAc);
  EXPECT_EQ(parse_function_reply("\"\"CONT\"\""), MeasurementFunction::Continuity);
  EXPECT_EQ(parse_function_reply("DIOD"), MeasurementFunction::Diode);
  for (const char* bad : {"OHMS", "", "\"", "VOLT", "VOLT:DC:RANG", "\" VOLT:DC\"", "V OLT:DC"}) {
    EXPECT_FALSE(parse_function_reply(bad)) << bad;
  }
  // Each name that scpi_name writes must parse back to the same function.
  for (auto f : {MeasurementFunction::VoltageDc, MeasurementFunction::Period, MeasurementFunction::Frequency,
                 MeasurementFunction::Resistance}) {
    EXPECT_EQ(parse_function_reply(scpi_name(f)), f);
  }
}

// Keywords are taken in their short or full form only, so "DEFA" fails. They are sent in mixed
// case such as "DEFault". Numbers are re-formatted before sending: " 1e-4 " goes out as "0.0001"
// and "+2" as "2".
TEST(ParseRangeValue, KeywordsAndNumbers) {
  struct Case {
    const char* text;
    RangeValue::Kind kind;
    const char* sent;
  };
  const std::vector<Case> cases = {
      {"def", RangeValue::Kind::Default, "DEFault"},
      {"DEFAULT", RangeValue::Kind::Default, "DEFault"},
      {"\"DEFault\"", RangeValue::Kind::Default, "DEFault"},
      {"min", RangeValue::Kind::Minimum, "MINimum"},
      {"Minimum", RangeValue::Kind::Minimum, "MINimum"},
      {"MAX", RangeValue::Kind::Maximum, "MAXimum"},
      {"maximum", RangeValue::Kind::Maximum, "MAXimum"},
      {"10", RangeValue::Kind::Number, "10"},
      {"0.02", RangeValue::Kind::Number, "0.02"},
      {" 1e-4 ", RangeValue::Kind::Number, "0.0001"},
      {"+2", RangeValue::Kind::Number, "2"},
      {"-0.5", RangeValue::Kind::Number, "-0.5"},
      {"inf", RangeValue::Kind::Number, "inf"},
      {"NaN", RangeValue::Kind::Number, "NaN"},
  };
  for (const auto& c : cases) {
    auto v = parse_range_value(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind, c.kind) << c.text;
    EXPECT_EQ(v->text(), c.sent) << c.text;
  }
  // Rejected forms: a decimal comma, hex, an inner space, two signs, and a NaN with a payload.
  for (const char* bad : {"fast", "", "DEFA", "1,5", "0x10", "1 0", "++1", "+-1", "nan(1)"}) {
    EXPECT_FALSE(parse_range_value(bad)) << bad;
  }
}

// Unlike range values, no surrounding white space is allowed here (" 1" fails). Digits may be
// missing on one side of the point, but an exponent needs its own digits. Only ASCII digits count.
TEST(ParseDecimalNumber, UsualSyntaxOnly) {
  struct Case {
    const char* text;
    double value;
  };
  for (const auto& c : std::vector<Case>{{"+1.234500E-03", 0.0012345},
                                         {"-12", -12.0},
                                         {".5", 0.5},
                                         {"5.", 5.0},
                                         {"1e3", 1000.0},
                                         {"1E+3", 1000.0},
                                         {"0", 0.0}}) {
    auto v = parse_decimal_number(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
  }
  EXPECT_TRUE(std::isinf(*parse_decimal_number("Infinity")));
  EXPECT_TRUE(std::isinf(*parse_decimal_number("-INF")));
  EXPECT_TRUE(std::isnan(*parse_decimal_number("nan")));
  // Out-of-range exponents do not fail: 1e999 becomes infinity and 1e-999 becomes zero.
  EXPECT_TRUE(std::isinf(*parse_decimal_number("1e999")));
  EXPECT_EQ(*parse_decimal_number("1e-999"), 0.0);
  for (const char* bad :
       {"", "+", "-", ".", "e5", "1e", "0x1p3", " 1", "1 ", "1.2.3", "infinit", "nan()", "1_000", "١"}) {
    EXPECT_FALSE(parse_decimal_number(bad)) << bad;
  }
}

// The number is trimmed before parsing, yet the error quotes the text untrimmed, leading space
// included.
TEST(ParseScpiNumber, FailureNamesContextAndUntrimmedText) {
  EXPECT_DOUBLE_EQ(parse_scpi_number("fetch", "  +1.5\r"), 1.5);
  try {
    parse_scpi_number("fetch", " ftoa error: number too small");
    FAIL();
  } catch (const Bk2831eError& e) {
    EXPECT_EQ(e.kind(), Bk2831eError::Kind::Parse);
    EXPECT_STREQ(e.what(), "parse error for fetch: \" ftoa error: number too small\"");
  }
}

// Numbers are written without an exponent, so 1e21 is spelled out in full and 1.5e-7 becomes
// "0.00000015". Negative zero prints as "0", and non-finite values print as "NaN" or "-inf".
TEST(FormatScpiNumber, ShortestFixedForm) {
  struct Case {
    double value;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{{10, "10"},
                                         {0.1, "0.1"},
                                         {0.0001, "0.0001"},
                                         {-2.5, "-2.5"},
                                         {20, "20"},
                                         {0.2, "0.2"},
                                         {1e21, "1000000000000000000000"},
                                         {-0.0, "0"},
                                         {1.5e-7, "0.00000015"}}) {
    EXPECT_EQ(format_scpi_number(c.value), c.text);
  }
  EXPECT_EQ(format_scpi_number(std::nan("")), "NaN");
  EXPECT_EQ(format_scpi_number(-INFINITY), "-inf");
}

// The underflow text must match exactly after trimming, in any case; a missing letter or a doubled
// space makes it an ordinary reply.
TEST(UnderflowReply, ExactTextAnyCase) {
  EXPECT_TRUE(is_ftoa_underflow_reply("ftoa error: number too small"));
  EXPECT_TRUE(is_ftoa_underflow_reply(" FTOA ERROR: NUMBER TOO SMALL\r"));
  EXPECT_FALSE(is_ftoa_underflow_reply("ftoa error: number too smal"));
  EXPECT_FALSE(is_ftoa_underflow_reply("ftoa error:  number too small"));
}

// Durations print the same whether given in seconds or milliseconds, so seconds(2) and
// milliseconds(2000) both read "2s".
TEST(ErrorTexts, OneTextPerKind) {
  EXPECT_STREQ(Bk2831eError::timeout("*IDN?", "", std::chrono::seconds(2)).what(),
               "SCPI timeout waiting for *IDN? after 2s; buffer: \"\"");
  EXPECT_STREQ(Bk2831eError::timeout(":FETC?", "a\"b\\\t\r\n", std::chrono::milliseconds(2000)).what(),
               "SCPI timeout waiting for :FETC? after 2s; buffer: \"a\\\"b\\\\\\t\\r\\n\"");
  EXPECT_STREQ(Bk2831eError::protocol("*IDN?", "empty identity response").what(),
               "SCPI protocol error for *IDN?: empty identity response");
  EXPECT_STREQ(Bk2831eError::parse("measurement function", std::string("x\0\x01\x7f", 4)).what(),
               "parse error for measurement function: \"x\\0\\u{1}\\u{7f}\"");
  EXPECT_STREQ(Bk2831eError::io(std::system_error(EIO, std::generic_category())).what(),
               "serial IO error: Input/output error");
}

// Each call decodes its bytes alone, so a character split across two reads yields one replacement
// per half. A truncated sequence is one replacement, an encoded surrogate three, and an overlong
// form two.
TEST(Utf8Lossy, InvalidAndSplitSequencesBecomeReplacements) {
  auto decode = [](std::string_view bytes) {
    std::string out;
    serial_line::append_utf8_lossy(out, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return out;
  };
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(decode("abc"), "abc");
  EXPECT_EQ(decode("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(decode("\xFF"), r);
  EXPECT_EQ(decode("\xC3"), r);      // the first half of a split character
  EXPECT_EQ(decode("\xA9"), r);      // its second half in the next read
  EXPECT_EQ(decode("\xE2\x82"), r);  // a truncated sequence is one replacement
  EXPECT_EQ(decode("\xE2\x82x"), r + "x");
  EXPECT_EQ(decode("\xED\xA0\x80"), r + r + r);  // surrogates are not UTF-8
  EXPECT_EQ(decode("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode("\xC0\xAF"), r + r);  // overlong
}

// Whole seconds print as "2s" and durations under a second in milliseconds. Other values print in
// seconds with trailing zeros dropped, so 1050 ms reads "1.05s".
TEST(FormatDuration, ShortForm) {
  using std::chrono::milliseconds;
  EXPECT_EQ(serial_line::format_duration(milliseconds(2000)), "2s");
  EXPECT_EQ(serial_line::format_duration(milliseconds(200)), "200ms");
  EXPECT_EQ(serial_line::format_duration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(serial_line::format_duration(milliseconds(1050)), "1.05s");
}
