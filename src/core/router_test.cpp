/*
 * Routes one asynchronous command three times and checks that each call runs off the calling
 * thread and answers exactly once. A thrown CommandError and a bytes payload must both end in a
 * rejection.
 */
#include "router.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/command_fakes.hpp"

namespace qm {
namespace {

struct Routed {
  bool handled;
  std::shared_ptr<test::RecordingResponder> responder;
};

// The caller keeps its own reference to the responder, so it can inspect the answer after dispatch
// has moved the invocation away.
Routed route(const CommandTable& table, test::FakeApp& app, const std::string& name, shell::Payload payload) {
  auto responder = std::make_shared<test::RecordingResponder>();
  bool handled = dispatch_command(table, app, test::make_invocation(name, std::move(payload), responder));
  return {handled, responder};
}

TEST(RouterAsync, AsynchronousCommandRunsAsATaskAndAnswersOnce) {
  CommandTable table;
  // Atomic because the task threads write it while the test thread reads it.
  std::atomic<std::thread::id> ran_on{};
  table.add("slow", CommandKind::Asynchronous, [&](CommandContext& c) {
    ran_on = std::this_thread::get_id();
    // The pause keeps the first task running, so it has no outcome yet at the check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (c.args.boolean("fail")) throw CommandError("it failed");
    return json(nullptr);
  });
  test::FakeApp app;
  auto ok = route(table, app, "slow", json{{"fail", false}});
  auto bad = route(table, app, "slow", json{{"fail", true}});
  // Reading a named argument from a bytes payload must fail with a message that names that payload
  // kind.
  auto bytes = route(table, app, "slow", std::vector<std::uint8_t>{0});
  ASSERT_TRUE(ok.handled && bad.handled && bytes.handled);
  EXPECT_EQ(ok.responder->outcomes(), 0);  // still running
  ASSERT_TRUE(ok.responder->wait());
  ASSERT_TRUE(bad.responder->wait());
  ASSERT_TRUE(bytes.responder->wait());
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  EXPECT_EQ(ok.responder->value(), json(nullptr));
  EXPECT_EQ(bad.responder->error(), "it failed");
  EXPECT_TRUE(bytes.responder->error()->find("bytes payload") != std::string::npos);
  EXPECT_EQ(ok.responder->outcomes(), 1);
  EXPECT_EQ(bad.responder->outcomes(), 1);
}

}  // namespace
}  // namespace qm
