// Discovery against real Avahi on both ends: the devices' avahi-daemons announce in namespaces of
// their own, the host side's avahi-daemon browses, and this process runs the discovery task over the
// Avahi client inside the host side's namespace. Each test makes its own network with scripts/testnet.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "core/router.hpp"
#include "discovery/discovered_devices_command.hpp"
#include "discovery/discovery.hpp"
#include "support/discovery_fakes.hpp"
#include "support/recording_responder.hpp"
#include "support/testnet_client.hpp"

namespace qm {
namespace {

using std::chrono::seconds;

using qm::test::first_line;
using qm::test::run_command;

const std::string testnet = std::string(QM_SOURCE_DIR) + "/scripts/testnet";

// One network per process: libdbus reads the system bus address once per process. Each test gets it
// without devices and with a freshly started host daemon (an empty cache).
class RealAvahi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    if (auto dir = run_command(testnet + " up")) net_ = *dir;
  }

  static void TearDownTestSuite() {
    if (!net_.empty()) run_command(testnet + " down");
    net_.clear();
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_FALSE(net_.empty()) << "testnet up failed";
    test::capture_log(Level::Info);
    // This thread, and every thread it starts from now on (the discovery task, Avahi's poll), lives
    // in the host side's namespace.
    ASSERT_TRUE(qm::test::enter_host_side(net_));

    app_.store.manage(state_);
    register_discovered_devices_command(table_);
  }

  void TearDown() override {
    stop_discovery();
    if (HasFailure() || std::getenv("QM_TEST_SHOW_LOG") != nullptr) {
      for (const auto& line : test::log_lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    }
    if (net_.empty()) return;
    if (auto devices = run_command(testnet + " devices")) {
      std::istringstream lines(*devices);
      std::string name, rest;
      while (lines >> name && std::getline(lines, rest)) run_command(testnet + " remove-device " + name);
    }
    run_command(testnet + " host-avahi stop");
    EXPECT_TRUE(run_command(testnet + " host-avahi start"));
  }

  void start_discovery() {
    task_ = std::jthread([this](std::stop_token token) { run_mdns_discovery(app_, std::move(token)); });
    ASSERT_TRUE(test::eventually([] { return test::log_has("INFO Started mDNS discovery"); }));
  }

  void stop_discovery() {
    if (!task_.joinable()) return;
    task_.request_stop();
    task_.join();
  }

  void testnet_ok(const std::string& args) { ASSERT_TRUE(run_command(testnet + " " + args)) << args; }

  // The page's view: the answer of get_discovered_qm4200, written out. Each record's addresses are
  // sorted here: they keep the order first learned, and which protocol's answer comes first varies.
  std::string discovered() {
    auto responder = std::make_shared<qm::test::RecordingResponder>();
    shell::Invocation invocation{"get_discovered_qm4200", json::object(), nullptr, responder};
    if (!dispatch_command(table_, app_, std::move(invocation))) return "not found";
    if (!responder->wait()) return "no answer";
    if (!responder->value()) return "rejected: " + responder->error().value_or("");
    json list = *responder->value();
    if (list.is_array()) {
      for (auto& record : list) {
        if (record.contains("ips") && record["ips"].is_array()) std::sort(record["ips"].begin(), record["ips"].end());
      }
    }
    return list.dump();
  }

  // How often the host's daemon resolves an instance, as avahi-browse sees it: once per interface and
  // protocol it was announced on.
  int daemon_resolutions(const std::string& instance) {
    const auto out = run_command(testnet + " exec-host avahi-browse -r -t -p _qm4200_server._tcp 2>/dev/null");
    if (!out) return -1;
    std::istringstream lines(*out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      count += line.rfind("=;", 0) == 0 && line.find(";" + instance + ";_qm4200_server._tcp;") != std::string::npos;
    }
    return count;
  }

  bool discovered_becomes(const std::string& expected) {
    return test::eventually([&] { return discovered() == expected; });
  }

  std::size_t emit_count() { return app_.emits().size(); }

  static inline std::string net_;
  std::shared_ptr<Qm4200DevicesState> state_ = std::make_shared<Qm4200DevicesState>();
  test::RecordingApp app_{state_};
  CommandTable table_;
  std::jthread task_;
};

const char* bench_b = R"({"ips":["10.77.0.2","2001:db8::5"],"hostname":"bench-b","port":8080})";
const char* bench_a = R"({"ips":["10.77.0.3"],"hostname":"bench-a","port":8081})";

TEST_F(RealAvahi, DeviceAppearsWithItsUsableAddressesAndAnEventPerResolution) {
  start_discovery();
  // 10.88.0.5 and the interface's fe80:: address are announced too, and must be left out.
  testnet_ok("add-device bench-b 10.77.0.2 8080 --addr 10.88.0.5/16 --addr 2001:db8::5/64");
  ASSERT_TRUE(discovered_becomes(std::string("[") + bench_b + "]")) << discovered();
  // The daemon resolves the one announcement over IPv4 and over IPv6: each resolution is logged and
  // emitted, also the ones that bring nothing new.
  const int resolutions = daemon_resolutions("bench-b");
  ASSERT_GE(resolutions, 2) << "the test network should announce over both protocols";
  EXPECT_TRUE(test::eventually([&] { return test::log_count("INFO Service resolved: bench-b") >= resolutions; }))
      << test::log_count("INFO Service resolved: bench-b");
  EXPECT_TRUE(test::eventually([&] {
    return static_cast<int>(emit_count()) == test::log_count("INFO Service resolved: bench-b");
  })) << emit_count();
  EXPECT_EQ(discovered(), std::string("[") + bench_b + "]");
  for (const auto& e : app_.emits()) {
    EXPECT_EQ(e.event, "qm4200-devices-updated");
    EXPECT_TRUE(e.list_locked);
    EXPECT_EQ(e.list.size(), 1u);
  }
}

TEST_F(RealAvahi, FailedResolutionIsRetriedUntilTheDeviceAnswers) {
  start_discovery();
  // The service names a host that nobody answers for yet, so its first resolution times out.
  testnet_ok("add-device bench-a 10.77.0.3 8081 --target bench-late");
  ASSERT_TRUE(test::eventually([] { return test::log_has("WARN Failed to resolve bench-a: Timeout reached"); }));
  EXPECT_EQ(discovered(), "[]");
  testnet_ok("add-host bench-late 10.77.0.4");
  EXPECT_TRUE(discovered_becomes(R"([{"ips":["10.77.0.4"],"hostname":"bench-a","port":8081}])")) << discovered();
  EXPECT_TRUE(test::log_has("INFO Added/updated QM4200 device: bench-a"));
}

TEST_F(RealAvahi, SecondDeviceSortsInByHostname) {
  start_discovery();
  testnet_ok("add-device bench-b 10.77.0.2 8080 --addr 10.88.0.5/16 --addr 2001:db8::5/64");
  ASSERT_TRUE(discovered_becomes(std::string("[") + bench_b + "]")) << discovered();
  testnet_ok("add-device bench-a 10.77.0.3 8081");
  EXPECT_TRUE(discovered_becomes(std::string("[") + bench_a + "," + bench_b + "]")) << discovered();
}

TEST_F(RealAvahi, PortChangeUpdatesTheRecordAndGoodbyeRemovesIt) {
  testnet_ok("add-device bench-a 10.77.0.3 8081");
  start_discovery();  // this time the device was there first
  ASSERT_TRUE(discovered_becomes(std::string("[") + bench_a + "]")) << discovered();
  testnet_ok("set-port bench-a 9090");
  EXPECT_TRUE(discovered_becomes(R"([{"ips":["10.77.0.3"],"hostname":"bench-a","port":9090}])")) << discovered();
  const auto before = emit_count();
  testnet_ok("remove-device bench-a");
  EXPECT_TRUE(discovered_becomes("[]")) << discovered();
  EXPECT_TRUE(test::log_has("INFO Removed QM4200 device: bench-a"));
  EXPECT_EQ(test::log_count("INFO Service removed: _qm4200_server._tcp.local., bench-a"), 1)
      << "one removal per instance, not one per interface and protocol";
  EXPECT_GT(emit_count(), before);
}

TEST_F(RealAvahi, DeviceWithOnlyExcludedAddressesIsNeverListed) {
  start_discovery();
  // The interface's own address lies in 10.88.0.0/16 and IPv6 has only its fe80:: address.
  testnet_ok("add-device hidden 10.88.0.7 8080");
  testnet_ok("add-device bench-a 10.77.0.3 8081");
  ASSERT_TRUE(discovered_becomes(std::string("[") + bench_a + "]")) << discovered();
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ(discovered(), std::string("[") + bench_a + "]");
  EXPECT_EQ(test::log_count("hidden"), 0);
}

TEST_F(RealAvahi, VanishedDaemonIsAnErrorAndBrowsingResumes) {
  start_discovery();
  testnet_ok("add-device bench-b 10.77.0.2 8080 --addr 10.88.0.5/16 --addr 2001:db8::5/64");
  ASSERT_TRUE(discovered_becomes(std::string("[") + bench_b + "]")) << discovered();
  testnet_ok("host-avahi stop");
  ASSERT_TRUE(test::eventually([] { return test::log_count("ERROR mDNS daemon error: ") > 0; }));
  testnet_ok("add-device bench-a 10.77.0.3 8081");
  testnet_ok("host-avahi start");
  EXPECT_TRUE(discovered_becomes(std::string("[") + bench_a + "," + bench_b + "]")) << discovered();
  stop_discovery();
  EXPECT_EQ(test::log_lines().back(), "INFO Stopped mDNS discovery");
}

TEST_F(RealAvahi, NewHostAddressResolvesTheDevicesAgain) {
  testnet_ok("add-device bench-a 10.77.0.3 8081");
  start_discovery();
  ASSERT_TRUE(discovered_becomes(std::string("[") + bench_a + "]")) << discovered();
  // Let the first round of resolutions end before counting.
  std::this_thread::sleep_for(seconds(2));
  const int resolved = test::log_count("INFO Service resolved: bench-a");
  const std::string dev = " dev br0";
  const std::string ip_cmd = "ip -n " + first_line(net_ + "/host-netns") + " addr ";
  ASSERT_TRUE(run_command(ip_cmd + "add 10.77.1.1/24" + dev));
  EXPECT_TRUE(test::eventually(
      [] { return test::log_has("INFO New network address detected: 10.77.1.1, re-querying mDNS services"); }));
  EXPECT_TRUE(test::eventually([&] { return test::log_count("INFO Service resolved: bench-a") > resolved; }));
  EXPECT_EQ(test::log_count("INFO Added/updated QM4200 device: bench-a"), 1);
  EXPECT_EQ(discovered(), std::string("[") + bench_a + "]");
  // A vanished address removes nothing.
  ASSERT_TRUE(run_command(ip_cmd + "del 10.77.1.1/24" + dev));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(discovered(), std::string("[") + bench_a + "]");
}

TEST_F(RealAvahi, NoDaemonAtStartIsNotFatal) {
  testnet_ok("host-avahi stop");
  start_discovery();
  ASSERT_TRUE(test::eventually([] { return test::log_count("ERROR mDNS daemon error: ") > 0; }));
  testnet_ok("add-device bench-a 10.77.0.3 8081");
  testnet_ok("host-avahi start");
  EXPECT_TRUE(discovered_becomes(std::string("[") + bench_a + "]")) << discovered();
}

}  // namespace
}  // namespace qm
