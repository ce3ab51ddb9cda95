/*
 * Checks how parse sorts a raw bridge message, checked against the expected token, into one of
 * three outcomes, and how the reply scripts are built. A Call carries page, id, command and a
 * payload that is either a JSON value or a byte vector. A BadCall keeps page and id, so the page
 * can still be told of the failure. An Unanswerable has no way back, and a message over
 * max_message_bytes becomes one with a reason naming the size and the limit.
 */
#include "bridge_message.hpp"

#include <gtest/gtest.h>

namespace shell::bridge {
namespace {

constexpr const char* token = "t0k";

TEST(BridgeMessage, CallsCarryNameAndArguments) {
  auto m = parse(R"({"token":"t0k","page":"p1","id":7,"cmd":"is_expert_mode","args":{"a":1}})", token);
  auto* call = std::get_if<Call>(&m);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->page, "p1");
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "is_expert_mode");
  EXPECT_EQ(std::get<json>(call->payload), json::parse(R"({"a":1})"));

  // Without "args", the payload is an empty JSON object rather than null.
  m = parse(R"({"token":"t0k","page":"p1","id":8,"cmd":"x"})", token);
  EXPECT_EQ(std::get<json>(std::get<Call>(m).payload), json::object());

  // A "bytes" array of integers in 0..255 gives a byte-vector payload instead of JSON.
  m = parse(R"({"token":"t0k","page":"p1","id":9,"cmd":"x","bytes":[0,1,255]})", token);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(std::get<Call>(m).payload), (std::vector<std::uint8_t>{0, 1, 255}));
}

TEST(BridgeMessage, MalformedMessagesThatNameACallAreRejected) {
  // Each case has a matching token, a page and an id of 3, so the error can go back to that call;
  // what fails is the command or the byte array.
  const std::vector<std::string> cases{
      R"({"token":"t0k","page":"p","id":3})",
      R"({"token":"t0k","page":"p","id":3,"cmd":5})",
      R"({"token":"t0k","page":"p","id":3,"cmd":"x","bytes":"abc"})",
      R"({"token":"t0k","page":"p","id":3,"cmd":"x","bytes":[256]})",
      R"({"token":"t0k","page":"p","id":3,"cmd":"x","bytes":[-1]})",
  };
  for (const auto& text : cases) {
    auto m = parse(text, token);
    auto* bad = std::get_if<BadCall>(&m);
    ASSERT_NE(bad, nullptr) << text;
    EXPECT_EQ(bad->id, 3u);
    EXPECT_EQ(bad->page, "p");
    EXPECT_FALSE(bad->text.empty());
  }
}

TEST(BridgeMessage, MessagesWithoutACallOrFromElsewhereAreUnanswerable) {
  // None of these can be answered: the text is not a JSON object, the token is missing or
  // different, there is no page, or the id is missing, negative or fractional.
  const std::vector<std::string> cases{
      "",
      "not json",
      "[]",
      "42",
      R"({"page":"p","id":1,"cmd":"x"})",
      R"({"token":"other","page":"p","id":1,"cmd":"x"})",
      R"({"token":"t0k","id":1,"cmd":"x"})",
      R"({"token":"t0k","page":"p","cmd":"x"})",
      R"({"token":"t0k","page":"p","id":-1,"cmd":"x"})",
      R"({"token":"t0k","page":"p","id":1.5,"cmd":"x"})",
  };
  for (const auto& text : cases) {
    auto m = parse(text, token);
    EXPECT_TRUE(std::holds_alternative<Unanswerable>(m)) << text;
  }
}

TEST(BridgeMessage, MessagesAboveTheLimitAreDroppedUnread) {
  const std::string head = R"({"token":"t0k","page":"p","id":1,"cmd":"x","args":")";
  const std::string tail = R"("})";
  // The filler is sized so the whole text is exactly max_message_bytes, the largest size that is
  // still accepted.
  std::string text = head + std::string(max_message_bytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(text.size(), max_message_bytes);
  EXPECT_TRUE(std::holds_alternative<Call>(parse(text, token)));

  // One more byte inside the string keeps the JSON valid, so only the size can cause the drop.
  text.insert(head.size(), "a");
  auto m = parse(text, token);
  auto* lost = std::get_if<Unanswerable>(&m);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->reason, "4194305 bytes is above the limit of 4194304 bytes");
}

TEST(BridgeMessage, ScriptsQuoteEverything) {
  EXPECT_EQ(resolve_script("p", 4, json::parse(R"({"a":"</script>"})")),
            R"(window.__QM_IPC__.settle("p",4,true,{"a":"</script>"}))");
  EXPECT_EQ(reject_script("p", 5, "bad \"quote\"\n"), R"(window.__QM_IPC__.settle("p",5,false,"bad \"quote\"\n"))");
  EXPECT_EQ(channel_script("p\"", 6, 1), R"(window.__QM_IPC__.channel("p\"",6,1))");
  // Text that is not UTF-8 is replaced rather than failing the answer.
  EXPECT_NO_THROW(reject_script("p", 1, std::string("\xff\xfe")));
}

}  // namespace
}  // namespace shell::bridge
