// The strict reading rules of the firmware manifest.
#include "server_manifest.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The one manifest every form and order must produce.
const ServerManifest expected{"0.6.0", "Fixes", "2026-01-02", "https://dist.invalid/b/qm4200-0.6.0.raucb"};

// Returns a marker on success, so a text that unexpectedly parses shows up as a mismatched
// message.
std::string parse_error_of(const std::string& text) {
  try {
    parse_server_manifest(text);
  } catch (const ManifestParseError& e) {
    return e.what();
  }
  return "<parsed>";
}

// nested(2) gives [[]]: that many array levels, opened and then closed.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ParseServerManifest, ReadsTheObjectAndTheArrayForm) {
  const std::string object =
      R"({"version":"0.6.0","notes":"Fixes","pub_date":"2026-01-02","url":"https://dist.invalid/b/qm4200-0.6.0.raucb"})";
  EXPECT_EQ(parse_server_manifest(object), expected);
  // Members out of order, unknown members with nested values, and white space around the value all
  // still give the same manifest.
  EXPECT_EQ(parse_server_manifest(
                R"( {"url":"https://dist.invalid/b/qm4200-0.6.0.raucb","extra":{"deep":[1,null,{"x":true}]},
                  "pub_date":"2026-01-02","notes":"Fixes","version":"0.6.0","n":null} )"
                "\n\t"),
            expected);
  // The array form takes the same four strings by place alone.
  EXPECT_EQ(parse_server_manifest(R"(["0.6.0","Fixes","2026-01-02","https://dist.invalid/b/qm4200-0.6.0.raucb"])"),
            expected);
  // 128 levels are allowed, inside a skipped member too.
  EXPECT_EQ(
      parse_server_manifest(
          R"({"x":)" + nested(127) +
          R"(,"version":"0.6.0","notes":"Fixes","pub_date":"2026-01-02","url":"https://dist.invalid/b/qm4200-0.6.0.raucb"})"),
      expected);
}

TEST(ParseServerManifest, WritesTheFourMembersInOrder) {
  // The order is fixed as version, notes, pub_date, url.
  EXPECT_EQ(
      to_json(expected).dump(),
      R"({"version":"0.6.0","notes":"Fixes","pub_date":"2026-01-02","url":"https://dist.invalid/b/qm4200-0.6.0.raucb"})");
}

TEST(ParseServerManifest, NamesTheFaultAndWhereItIs) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A column is the count of characters read when the fault shows. A number ends only once the
  // next character is read, so the 1 at column 12 is reported at 13, on its comma.
  const std::vector<Case> cases = {
      {R"({"version":"1","notes":"n","pub_date":"d"})", "missing field `url` at line 1 column 42"},
      {R"({"version":"1","notes":null,"pub_date":"d","url":"u"})",
       "invalid type: null, expected a string at line 1 column 27"},
      {R"({"version":1,"notes":"n","pub_date":"d","url":"u"})",
       "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"version":"1","notes":{},"pub_date":"d","url":"u"})",
       "invalid type: map, expected a string at line 1 column 24"},
      {"{\"version\":\"1\",\n\"version\":\"2\",\"notes\":\"n\",\"pub_date\":\"d\",\"url\":\"u\"}",
       "duplicate field `version` at line 2 column 9"},
      {R"(["1","n","d"])", "invalid length 3, expected struct ServerManifest with 4 elements at line 1 column 13"},
      {R"(["1","n","d","u","x"])",
       "invalid length 5, expected struct ServerManifest with 4 elements at line 1 column 21"},
      {R"(["1","n",3,"u"])", "invalid type: integer `3`, expected a string at line 1 column 11"},
      {R"("text")", "invalid type: string, expected struct ServerManifest at line 1 column 6"},
      {R"({"x":)" + nested(128) + "}", "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error_of(c.text), c.error);
  }
}

TEST(ParseServerManifest, SyntaxFaultsCarryTheReadersPosition) {
  const std::string valid = R"({"version":"1","notes":"n","pub_date":"d","url":"u"})";
  // Trailing text, a second value, a cut-off value, an empty text and a string holding an invalid
  // byte. The wording comes from the JSON library, so only the position and the stripped prefix
  // are checked.
  for (const std::string& text : {valid + " x", valid + "{}", std::string("{\"version\":"), std::string(""),
                                  std::string("{\"version\":\"\xFF\"}")}) {
    SCOPED_TRACE(text);
    std::string error = parse_error_of(text);
    EXPECT_NE(error, "<parsed>");
    EXPECT_NE(error.find("line "), std::string::npos) << error;
    EXPECT_NE(error.find("column "), std::string::npos) << error;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qm
