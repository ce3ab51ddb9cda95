#include "router.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "discovery/devices_state.hpp"
#include "discovery/discovered_devices_command.hpp"
#include "host/machine_commands.hpp"
#include "host/settings_commands.hpp"
#include "support/command_fakes.hpp"

namespace qm {
namespace {

struct Routed {
  bool handled;
  std::shared_ptr<test::RecordingResponder> responder;
};

Routed route(const CommandTable& table, test::FakeApp& app, const std::string& name, shell::Payload payload) {
  auto responder = std::make_shared<test::RecordingResponder>();
  bool handled = dispatch_command(table, app, test::make_invocation(name, std::move(payload), responder));
  return {handled, responder};
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.store.manage(std::make_shared<Qm4200DevicesState>());
    register_settings_commands(table);
    register_machine_commands(table);
    register_discovered_devices_command(table);
  }
  test::FakeApp app;
  CommandTable table;
};

TEST_F(RouterTest, NamesMatchExactly) {
  for (const char* name : {"Is_expert_mode", "is_expert_mode ", " is_expert_mode", "is_expert", "plugin:x|y", ""}) {
    auto r = route(table, app, name, json::object());
    EXPECT_FALSE(r.handled) << name;
    EXPECT_EQ(r.responder->outcomes(), 0) << name;
  }
}

TEST_F(RouterTest, SynchronousCommandAnswersBeforeDispatchReturns) {
  test::ScopedEnv expert("MORVESSA_QM4200_EXPERT", "1");
  auto r = route(table, app, "is_expert_mode", json::object());
  ASSERT_TRUE(r.handled);
  EXPECT_EQ(r.responder->outcomes(), 1);
  EXPECT_EQ(r.responder->value(), json(true));
}

TEST_F(RouterTest, DiscoveredDevicesAreASnapshotInListOrder) {
  EXPECT_EQ(route(table, app, "get_discovered_qm4200", json::object()).responder->value(), json::array());
  {
    auto& state = app.state<Qm4200DevicesState>();
    std::lock_guard lock(state.mutex);
    state.devices = {{{"10.0.0.2", "fe80::1%2"}, "qm4200-a", 8080}, {{"10.0.0.3"}, "qm4200-b", 8081}};
  }
  auto value = route(table, app, "get_discovered_qm4200", json::object()).responder->value();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"([{"ips":["10.0.0.2","fe80::1%2"],"hostname":"qm4200-a","port":8080},)"
                           R"({"ips":["10.0.0.3"],"hostname":"qm4200-b","port":8081}])");
}

TEST_F(RouterTest, ArgumentErrorIsTheOneOutcome) {
  auto r = route(table, app, "is_program_installed", json::object());
  ASSERT_TRUE(r.handled);
  EXPECT_EQ(r.responder->outcomes(), 1);
  EXPECT_EQ(r.responder->error(),
            "invalid args `program` for command `is_program_installed`: command is_program_installed missing "
            "required key program");
}

TEST(RouterAsync, AsynchronousCommandRunsAsATaskAndAnswersOnce) {
  CommandTable table;
  std::atomic<std::thread::id> ran_on{};
  table.add("slow", CommandKind::Asynchronous, [&](CommandContext& c) {
    ran_on = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (c.args.boolean("fail")) throw CommandError("it failed");
    return json(nullptr);
  });
  test::FakeApp app;
  auto ok = route(table, app, "slow", json{{"fail", false}});
  auto bad = route(table, app, "slow", json{{"fail", true}});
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
