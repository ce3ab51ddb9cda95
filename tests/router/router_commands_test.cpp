// The router dispatching the application's own commands: the host's settings and machine commands and
// the device list read of discovery.
#include <gtest/gtest.h>

#include "core/router.hpp"
#include "discovery/devices_state.hpp"
#include "discovery/discovered_devices_command.hpp"
#include "host/machine_commands.hpp"
#include "host/settings_commands.hpp"
#include "support/command_fakes.hpp"

namespace qm {
namespace {

// Pairs whether dispatch took the command with the responder that recorded its outcome.
struct Routed {
  bool handled;
  std::shared_ptr<test::RecordingResponder> responder;
};

// Each call gets a fresh responder, so outcomes() counts only this call's answers.
Routed route(const CommandTable& table, test::FakeApp& app, const std::string& name, shell::Payload payload) {
  auto responder = std::make_shared<test::RecordingResponder>();
  bool handled = dispatch_command(table, app, test::make_invocation(name, std::move(payload), responder));
  return {handled, responder};
}

// SetUp puts a Qm4200DevicesState into the store before any command is routed, because the
// device-list test reads it back with app.state.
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
  // Names differing in case, extra spaces or length all fall through, as do a plugin-style name
  // and the empty name. An unhandled name must leave its responder with zero outcomes.
  for (const char* name : {"Is_expert_mode", "is_expert_mode ", " is_expert_mode", "is_expert", "plugin:x|y", ""}) {
    auto r = route(table, app, name, json::object());
    EXPECT_FALSE(r.handled) << name;
    EXPECT_EQ(r.responder->outcomes(), 0) << name;
  }
}

TEST_F(RouterTest, SynchronousCommandAnswersBeforeDispatchReturns) {
  // The variable is set only inside this test, and its earlier state returns when expert goes out
  // of scope.
  test::ScopedEnv expert("MORVESSA_QM4200_EXPERT", "1");
  auto r = route(table, app, "is_expert_mode", json::object());
  ASSERT_TRUE(r.handled);
  // The responder already holds one outcome with no waiting, so the command answered inside
  // dispatch_command.
  EXPECT_EQ(r.responder->outcomes(), 1);
  EXPECT_EQ(r.responder->value(), json(true));
}

TEST_F(RouterTest, DiscoveredDevicesAreASnapshotInListOrder) {
  EXPECT_EQ(route(table, app, "get_discovered_qm4200", json::object()).responder->value(), json::array());
  {
    auto& state = app.state<Qm4200DevicesState>();
    // The list is replaced under the state's own mutex, and the block releases that lock before
    // the command is routed.
    std::lock_guard lock(state.mutex);
    state.devices = {{{"10.0.0.2", "fe80::1%2"}, "qm4200-a", 8080}, {{"10.0.0.3"}, "qm4200-b", 8081}};
  }
  auto value = route(table, app, "get_discovered_qm4200", json::object()).responder->value();
  ASSERT_TRUE(value);
  // The answer keeps list order, and each record lists ips, hostname and port in that order.
  EXPECT_EQ(value->dump(), R"([{"ips":["10.0.0.2","fe80::1%2"],"hostname":"qm4200-a","port":8080},)"
                           R"({"ips":["10.0.0.3"],"hostname":"qm4200-b","port":8081}])");
}

TEST_F(RouterTest, ArgumentErrorIsTheOneOutcome) {
  // Without the required program key, the command is still handled, and its single outcome is the
  // argument error with no value.
  auto r = route(table, app, "is_program_installed", json::object());
  ASSERT_TRUE(r.handled);
  EXPECT_EQ(r.responder->outcomes(), 1);
  EXPECT_EQ(r.responder->error(),
            "invalid args `program` for command `is_program_installed`: command is_program_installed missing "
            "required key program");
}

}  // namespace
}  // namespace qm
