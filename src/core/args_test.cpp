/*
 * Checks the Args getters against their exact error texts: a table of payloads and getter kinds,
 * the signed-integer path that JSON built in code reaches, and the refusal of a bytes payload.
 */
#include <gtest/gtest.h>

#include "command.hpp"
#include "support/command_fakes.hpp"

namespace qm {
namespace {

// Runs one getter over a payload and returns the value as JSON, or the failure text.
std::string decode(const json& payload, const std::string& kind, const std::string& key = "k") {
  // Returns the dumped value or the CommandError text, so successes and failures compare as
  // strings in one table; an unknown kind gives "?".
  auto inv = test::make_invocation("cmd", payload);
  Args args("cmd", inv);
  try {
    if (kind == "text") return json(args.text(key)).dump();
    if (kind == "bool") return json(args.boolean(key)).dump();
    if (kind == "number") return json(args.number(key)).dump();
    if (kind == "u8") return json(args.u8(key)).dump();
    if (kind == "u16") return json(args.u16(key)).dump();
    if (kind == "u64") return json(args.u64(key)).dump();
    if (kind == "channel") return args.channel(key) ? "channel" : "none";
  } catch (const CommandError& e) {
    return e.what();
  }
  return "?";
}

TEST(Args, DecodingTable) {
  // Every failure starts with this prefix from fail, naming the key and the command.
  const std::string pre = "invalid args `k` for command `cmd`: ";
  struct Case {
    const char* payload;
    const char* kind;
    std::string expected;
  } cases[] = {
      {R"({"k":"x"})", "text", "\"x\""},
      {R"({})", "text", pre + "command cmd missing required key k"},
      {R"({"other":1})", "text", pre + "command cmd missing required key k"},
      {R"({"k":null})", "text", pre + "invalid type: null, expected a string"},
      {R"({"k":5})", "text", pre + "invalid type: integer `5`, expected a string"},
      {R"({"k":true})", "bool", "true"},
      {R"({"k":"true"})", "bool", pre + "invalid type: string \"true\", expected a boolean"},
      {R"({"k":5})", "number", "5.0"},
      {R"({"k":-2.5})", "number", "-2.5"},
      {R"({"k":"5"})", "number", pre + "invalid type: string \"5\", expected f64"},
      {R"({"k":255})", "u8", "255"},
      {R"({"k":256})", "u8", pre + "invalid value: integer `256`, expected u8"},
      {R"({"k":-1})", "u8", pre + "invalid value: integer `-1`, expected u8"},
      {R"({"k":1.5})", "u8", pre + "invalid type: floating point `1.5`, expected u8"},
      {R"({"k":[1]})", "u8", pre + "invalid type: a sequence, expected u8"},
      {R"({"k":65535})", "u16", "65535"},
      {R"({"k":65536})", "u16", pre + "invalid value: integer `65536`, expected u16"},
      {R"({"k":18446744073709551615})", "u64", "18446744073709551615"},
      {R"({"k":{}})", "u64", pre + "invalid type: a map, expected u64"},
      {R"({"k":{"__channel__":3}})", "channel", pre + "invalid type: a map, expected a channel handle"},
      {R"({"k":7})", "channel", pre + "invalid type: integer `7`, expected a channel handle"},
  };
  // Values come out of dump, so a number read as double shows as 5.0, and the largest u64 comes
  // back exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(decode(json::parse(c.payload), c.kind), c.expected) << c.payload << " as " << c.kind;
  }
}

TEST(Args, SignedNonNegativeIntegersAreUnsigned) {
  // Built in code from an int, 7 is held as a signed integer, so this exercises the signed branch;
  // 300 shows that branch still checks the u8 range.
  EXPECT_EQ(decode(json{{"k", 7}}, "u8"), "7");
  EXPECT_EQ(decode(json{{"k", 300}}, "u8"),
            "invalid args `k` for command `cmd`: invalid value: integer `300`, expected u8");
}

TEST(Args, BytesPayloadIsRefusedForEveryKey) {
  // Three raw bytes instead of a JSON value; the first getter asked must throw, whatever its key.
  auto inv = test::make_invocation("connect_hm310p", std::vector<std::uint8_t>{1, 2, 3});
  Args args("connect_hm310p", inv);
  try {
    args.text("path");
    // Reached only if text returns, which fails the test.
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `path` for command `connect_hm310p`: command connect_hm310p expected a value "
                 "for key path but the IPC call used a bytes payload");
  }
}

}  // namespace
}  // namespace qm
