// The rules by which a distribution server's answer is read: the size from its ETag, the encodings
// that are refused, and how statuses are written.
#include <gtest/gtest.h>

#include "content_encoding.hpp"
#include "etag_size.hpp"
#include "header_text.hpp"
#include "http_status.hpp"

namespace qm {
namespace {

// Covers weak and quoted forms, letter case, a leading plus, extra quotes and the 64-bit limit
// with and without leading zeros. It also lists inputs that must give nothing: no digits, a 0x
// prefix, a minus, whitespace, a tab, UTF-8 bytes, a control character and an absent header.
TEST(ParseEtagSize, ReadsTheHexNumberBeforeTheFirstDash) {
  struct Case {
    std::optional<std::string> etag;
    std::optional<std::uint64_t> size;
  };
  const std::vector<Case> cases = {
      {"W/\"1a2b-5f3e0c\"", 0x1a2b},
      {"\"1a2b\"", 0x1a2b},
      {"1A2B", 0x1a2b},
      {"\"\"\"ff\"\"", 255},
      {"\"+ff\"", 255},
      {"\"ffffffffffffffff\"", 0xffffffffffffffffull},
      {"\"0000000000000000ff\"", 255},          // leading zeros do not overflow
      {"\"10000000000000000\"", std::nullopt},  // 2^64
      {"\"0123456789abcdef0123456789abcdef\"", std::nullopt},
      {"\"0x10\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"-12\"", std::nullopt},
      {"W/W/1", std::nullopt},
      {" 12", std::nullopt},
      {"\"12\tab\"", std::nullopt},
      {"\"12\xC3\xA9\"", std::nullopt},
      {"\"1\x01\"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // SCOPED_TRACE names the failing ETag in the test output. Copying into an optional string_view
  // keeps the absent case as nullopt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.etag.value_or("<none>"));
    std::optional<std::string_view> view;
    if (c.etag) view = *c.etag;
    EXPECT_EQ(parse_etag_size(view), c.size);
  }
}

// A refused value comes back exactly as given, even when it lists identity among other codings.
// Empty, absent, non-ASCII and control-character values give nothing, as does identity in any
// case.
TEST(RefusedContentEncoding, RefusesEveryVisibleValueButIdentity) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"gzip", "gzip"},       {"br", "br"},     {"gzip, identity", "gzip, identity"},
      {"x\tgzip", "x\tgzip"}, {"identity", {}}, {"IDENTITY", {}},
      {"Identity", {}},       {"", {}},         {std::nullopt, {}},
      {"gz\xC3\xBCip", {}},   {"gzip\x01", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<none>"));
    std::optional<std::string_view> view;
    if (c.value) view = *c.value;
    EXPECT_EQ(refused_content_encoding(view), c.refused);
  }
}

TEST(RequestHeaderValues, ControlCharactersAreNotSafe) {
  EXPECT_TRUE(is_safe_request_header_value("qm4200-0.6.0.raucb"));
  EXPECT_TRUE(is_safe_request_header_value("caf\xC3\xA9 bundle"));
  EXPECT_TRUE(is_safe_request_header_value(""));
  // The NUL case is built with an explicit length of 3, so the NUL stays inside the string.
  for (std::string bad :
       {std::string("a\rb"), std::string("a\nb"), std::string("a\tb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_request_header_value(bad));
  }
}

// Known codes get their standard phrase. An unknown code gets a fixed placeholder, even inside a
// known class such as 2xx.
TEST(StatusText, UsesTheStandardPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace qm
