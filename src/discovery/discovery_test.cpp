/*
 * Tests discovery from its pure helpers up to the running task. The suffix, address and merge
 * helpers are checked on tables. The wait over the stop token and the two channels is checked with
 * prepared channels. The task runs on a jthread against a shared fake browser, and the tests read
 * its results from three places: the log lines, the shared device list under its mutex, and the
 * emits recorded by the app. The `sync` marker orders a test's checks after every browse event it
 * sent before.
 */
#include "discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <thread>

#include "support/discovery_fakes.hpp"

namespace qm {
namespace {

using boost::asio::ip::make_address;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<boost::asio::ip::address> addresses(std::initializer_list<const char*> texts) {
  std::vector<boost::asio::ip::address> out;
  for (const char* t : texts) out.push_back(make_address(t));
  return out;
}

// Builds the full announced name from an instance name, so the tests can send names that
// `strip_service_type_suffix` turns back into that instance.
std::string full(const std::string& instance) { return instance + std::string(qm4200_service_suffix); }

// ---- pure helpers ----

TEST(StripServiceTypeSuffix, Table) {
  // The suffix must match byte for byte at the end. A name shorter than the suffix is kept whole,
  // and a name equal to the suffix leaves an empty instance.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bench-1._qm4200_server._tcp.local.", "bench-1"},
      {"a.b._qm4200_server._tcp.local.", "a.b"},
      {"._qm4200_server._tcp.local.", ""},                                           // exactly the 27 bytes
      {"_qm4200_server._tcp.local.", "_qm4200_server._tcp.local."},                  // 26 bytes: too short
      {"bench-1._QM4200_server._tcp.local.", "bench-1._QM4200_server._tcp.local."},  // other letter case
      {"bench-1._qm4200_server._tcp.local", "bench-1._qm4200_server._tcp.local"},    // no final point
      {"bench-1._other._tcp.local.", "bench-1._other._tcp.local."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_service_type_suffix(in), out) << in;
}

TEST(UsableAddresses, Table) {
  struct Case {
    std::vector<boost::asio::ip::address> in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {addresses({"192.168.1.20", "10.88.0.1", "fe80::1", "2001:db8::5"}), {"192.168.1.20", "2001:db8::5"}},
      {addresses({"10.88.0.1", "fe80::1"}), {}},
      // IPv4 before IPv6, each group in the given order.
      {addresses({"2001:db8::5", "192.168.1.21", "2001:db8::1", "192.168.1.20"}),
       {"192.168.1.21", "192.168.1.20", "2001:db8::5", "2001:db8::1"}},
      // The edges of 10.88.0.0/16 and fe80::/10.
      {addresses({"10.87.255.255", "10.88.0.0", "10.88.255.255", "10.89.0.0"}), {"10.87.255.255", "10.89.0.0"}},
      {addresses({"fe7f::1", "fe80::", "febf:ffff::1", "fec0::1"}), {"fe7f::1", "fec0::1"}},
      // Compressed form.
      {addresses({"2001:0db8:0000:0000:0000:0000:0000:0005"}), {"2001:db8::5"}},
      {{}, {}},
  };
  // An empty HostAddresses has no own addresses and no subnet broadcasts, so only the fixed ranges
  // decide here.
  for (const auto& c : cases) EXPECT_EQ(usable_addresses(c.in, {}), c.out);
}

// Addresses that no device on the local network can have: announcing one must not steer the pages to
// this machine's own services or to a group address. The neighbours of each range stay.
TEST(UsableAddresses, AddressesOffTheLanAreDropped) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"126.255.255.255", true},
      {"128.0.0.0", true},
      {"0.0.0.0", false},
      {"0.0.0.1", false},  // all of 0.0.0.0/8 is "this network"
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      {"224.0.0.251", false},
      {"239.255.255.255", false},
      {"223.255.255.255", true},
      {"240.0.0.0", true},
      {"255.255.255.255", false},
      {"255.255.255.254", true},
      {"::1", false},
      {"::", false},
      {"::2", false},  // IPv4-compatible 0.0.0.2
      {"2001::2", true},
      {"ff02::fb", false},
      {"ff00::", false},
      {"feff::1", true},
      {"::ffff:127.0.0.1", false},
      {"::ffff:0.0.0.0", false},
      {"::ffff:224.0.0.251", false},
      {"::ffff:255.255.255.255", false},
      {"::ffff:192.168.1.20", true},
  };
  // Each address is checked both ways: `is_off_lan_address` must refuse exactly what
  // `usable_addresses` drops when the address is given alone.
  for (const auto& [text, kept] : cases) {
    const auto a = make_address(text);
    EXPECT_EQ(is_off_lan_address(a, {}), !kept) << text;
    EXPECT_EQ(usable_addresses({a}, {}).size(), kept ? 1u : 0u) << text;
  }
  // Refused addresses are skipped without disturbing the order of the rest: the IPv4 group comes
  // first, then the IPv6 group.
  EXPECT_THAT(usable_addresses(addresses({"127.0.0.1", "192.168.1.20", "::1", "2001:db8::5"}), {}),
              ElementsAre("192.168.1.20", "2001:db8::5"));
}

TEST(UsableAddresses, ZoneIsDropped) {
  auto v6 = boost::asio::ip::make_address_v6("2001:db8::7");
  v6.scope_id(3);
  // The scope id 3 must not show up as a "%3" zone in the text.
  EXPECT_THAT(usable_addresses({boost::asio::ip::address(v6)}, {}), ElementsAre("2001:db8::7"));
}

TEST(UpsertDiscoveredDevice, Table) {
  struct Step {
    DiscoveredDevice record;
    bool changed;
    std::vector<DiscoveredDevice> after;
  };
  const std::vector<Step> steps = {
      {{{"192.168.1.3"}, "b-dev", 8080}, true, {{{"192.168.1.3"}, "b-dev", 8080}}},
      {{{"192.168.1.2"}, "a-dev", 8080}, true, {{{"192.168.1.2"}, "a-dev", 8080}, {{"192.168.1.3"}, "b-dev", 8080}}},
      {{{"192.168.1.1"}, "a", 8080},
       true,
       {{{"192.168.1.1"}, "a", 8080}, {{"192.168.1.2"}, "a-dev", 8080}, {{"192.168.1.3"}, "b-dev", 8080}}},
      // The same record again: nothing changes.
      {{{"192.168.1.1"}, "a", 8080},
       false,
       {{{"192.168.1.1"}, "a", 8080}, {{"192.168.1.2"}, "a-dev", 8080}, {{"192.168.1.3"}, "b-dev", 8080}}},
      // A new port: replaced, the addresses stay.
      {{{"192.168.1.1"}, "a", 9000},
       true,
       {{{"192.168.1.1"}, "a", 9000}, {{"192.168.1.2"}, "a-dev", 8080}, {{"192.168.1.3"}, "b-dev", 8080}}},
      // A moved device keeps its old address first; nothing is removed.
      {{{"192.168.1.9", "2001:db8::9"}, "a-dev", 8080},
       true,
       {{{"192.168.1.1"}, "a", 9000},
        {{"192.168.1.2", "192.168.1.9", "2001:db8::9"}, "a-dev", 8080},
        {{"192.168.1.3"}, "b-dev", 8080}}},
      {{{"192.168.1.9"}, "a-dev", 8080},
       false,
       {{{"192.168.1.1"}, "a", 9000},
        {{"192.168.1.2", "192.168.1.9", "2001:db8::9"}, "a-dev", 8080},
        {{"192.168.1.3"}, "b-dev", 8080}}},
  };
  // A single list is carried through all the steps, so each expected list builds on the steps
  // before it.
  std::vector<DiscoveredDevice> list;
  for (std::size_t i = 0; i < steps.size(); i++) {
    EXPECT_EQ(upsert_discovered_device(list, steps[i].record), steps[i].changed) << "step " << i;
    EXPECT_EQ(list, steps[i].after) << "step " << i;
  }
}

TEST(UpsertDiscoveredDevice, SortsByBytes) {
  std::vector<DiscoveredDevice> list;
  // Hostnames sort by byte value, not by letter. "A" (0x41) and "B" come before "a" (0x61). "a-"
  // comes before "ab" because '-' is 0x2D. The UTF-8 name starting with byte 0xC3 comes after "z"
  // (0x7A).
  for (const char* name : {"z", "\xC3\xA9t\xC3\xA9", "B", "a", "ab", "A", "a-"}) {
    upsert_discovered_device(list, {{"192.168.1.1"}, name, 1});
  }
  std::vector<std::string> names;
  for (const auto& d : list) names.push_back(d.hostname);
  EXPECT_THAT(names, ElementsAre("A", "B", "a", "a-", "ab", "z", "\xC3\xA9t\xC3\xA9"));
}

TEST(UpsertDiscoveredDevice, FloodStaysSortedAndUnique) {
  std::minstd_rand random(42);
  // The std::map is the model: it is sorted by std::string's `<` and has one entry per name, which
  // is the order and uniqueness the list must keep.
  std::map<std::string, DiscoveredDevice> model;
  std::vector<DiscoveredDevice> list;
  for (int i = 0; i < 5000; i++) {
    // About 5000 records over 300 names, 4 addresses and 2 ports. Most records hit a known name,
    // so the update path is exercised far more than the insert path.
    const std::string name = "dev-" + std::to_string(random() % 300);
    DiscoveredDevice record{
        {"192.168.0." + std::to_string(random() % 4)}, name, static_cast<std::uint16_t>(8080 + random() % 2)};
    auto& expected = model[name];
    // This mirrors the merge rule. The first record for a name is taken whole. A later one takes
    // the new port and appends its address only when the address is missing.
    if (expected.hostname.empty()) {
      expected = record;
    } else {
      expected.port = record.port;
      if (std::find(expected.ips.begin(), expected.ips.end(), record.ips[0]) == expected.ips.end()) {
        expected.ips.push_back(record.ips[0]);
      }
    }
    upsert_discovered_device(list, record);
  }
  std::vector<DiscoveredDevice> expected;
  for (auto& [name, device] : model) expected.push_back(device);
  EXPECT_EQ(list, expected);
}

// ---- one wait over the three sources ----

TEST(NextDiscoveryEvent, EverySourceIsServedFirstSometimes) {
  std::minstd_rand random(7);
  std::map<std::size_t, int> first;
  for (int i = 0; i < 300; i++) {
    std::stop_source stop;
    // All three sources are ready before the wait: stop is already requested and each channel
    // holds one event. So the variant index returned shows which source the random start looked at
    // first.
    stop.request_stop();
    EventChannel<DaemonEvent> monitor;
    EventChannel<BrowseEvent> browse;
    monitor.send(DaemonError{"x"});
    browse.send(ServiceRemoved{"t", "n"});
    Waker waker;
    // The indexes follow the variant: 0 is DiscoveryCancelled, 1 is a DaemonEvent, 2 is a
    // BrowseEvent.
    first[next_discovery_event(stop.get_token(), monitor, browse, waker, random).index()]++;
  }
  ASSERT_EQ(first.size(), 3u);
  // Over 300 draws each source should be chosen about 100 times; more than 50 each rules out a
  // fixed or strongly biased start.
  for (auto [index, count] : first) EXPECT_GT(count, 50) << index;
}

TEST(NextDiscoveryEvent, ClosedChannelsLeaveOnlyTheToken) {
  std::minstd_rand random(1);
  std::stop_source stop;
  auto waker = std::make_shared<Waker>();
  EventChannel<DaemonEvent> monitor;
  EventChannel<BrowseEvent> browse;
  // Both channels notify the same Waker that the wait is given, so a send or close on either one
  // wakes it.
  monitor.set_waker(waker);
  browse.set_waker(waker);
  monitor.close();
  browse.close();
  auto result = std::async(std::launch::async, [&] {
    return next_discovery_event(stop.get_token(), monitor, browse, *waker, random).index();
  });
  // Closed and empty channels are passed over, so the wait must still be blocked after 200 ms.
  // Only the stop request ends it, which yields index 0.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(result.wait_for(qm::test::patient_limit), std::future_status::ready);
  EXPECT_EQ(result.get(), 0u);
}

TEST(NextDiscoveryEvent, WakesForAnEventSentWhileWaiting) {
  std::minstd_rand random(1);
  std::stop_source stop;
  auto waker = std::make_shared<Waker>();
  EventChannel<DaemonEvent> monitor;
  EventChannel<BrowseEvent> browse;
  monitor.set_waker(waker);
  browse.set_waker(waker);
  auto result = std::async(std::launch::async, [&] {
    return next_discovery_event(stop.get_token(), monitor, browse, *waker, random).index();
  });
  // The sleep gives the wait time to start, so the event arrives while the wait is blocked rather
  // than before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  browse.send(ServiceRemoved{"t", "n"});
  ASSERT_EQ(result.wait_for(qm::test::patient_limit), std::future_status::ready);
  EXPECT_EQ(result.get(), 2u);
}

// ---- the discovery task over a fake browser ----

class DiscoveryLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captures log lines from Info upwards so the tests can match text such as "INFO Started mDNS
    // discovery".
    test::capture_log(Level::Info);
    // The shared device state is registered in the app's store; `devices()` reads the same object.
    app.store.manage(state);
  }
  void TearDown() override { stop(); }

  void start() {
    // The jthread passes its own stop token to the task, so `stop()` and the jthread's destructor
    // both end the loop through that token.
    task = std::jthread([this](std::stop_token token) {
      run_mdns_discovery(app, token, [this] { return std::make_unique<test::FakeServiceBrowser::Handle>(browser); });
    });
    // Waiting for the start line means the browse and monitor channels exist before a test sends
    // into them.
    ASSERT_TRUE(test::eventually([&] { return test::log_has("INFO Started mDNS discovery"); }));
  }
  void stop() {
    // `stop()` does nothing when the thread was never started or was already joined, so a test may
    // call it before TearDown does.
    if (!task.joinable()) return;
    task.request_stop();
    task.join();
  }
  // Browse events are handled in order: once this marker's line is logged, all before it are done.
  void sync() {
    // The counter makes each marker unique, so a log line from an earlier sync cannot satisfy a
    // later one.
    const std::string marker = "marker-" + std::to_string(++markers);
    browser.browse_events()->send(ServiceRemoved{std::string(qm4200_service_type), full(marker)});
    ASSERT_TRUE(
        test::eventually([&] { return test::log_has("INFO Service removed: _qm4200_server._tcp.local., " + marker); }));
  }
  void resolve(const std::string& instance, std::uint16_t port, std::initializer_list<const char*> ips) {
    browser.browse_events()->send(ServiceResolved{full(instance), port, addresses(ips)});
  }
  std::vector<DiscoveredDevice> devices() {
    // The copy is taken under the state mutex, the same lock the task holds while it changes the
    // list.
    std::lock_guard lock(state->mutex);
    return state->devices;
  }

  std::shared_ptr<Qm4200DevicesState> state = std::make_shared<Qm4200DevicesState>();
  test::RecordingApp app{state};
  test::FakeServiceBrowser browser;
  std::jthread task;
  int markers = 0;
};

TEST_F(DiscoveryLoop, StartsInOrder) {
  start();
  // The order matters: the check interval (1000 ms, from address_check_interval) is set before
  // browsing starts, and monitoring starts last.
  EXPECT_THAT(browser.calls(),
              ElementsAre("set_address_check_interval 1000", "browse _qm4200_server._tcp.local.", "monitor"));
}

TEST_F(DiscoveryLoop, SameResolutionTwiceEmitsTwiceButAddsOnce) {
  start();
  resolve("bench-1", 8080, {"192.168.1.20", "10.88.0.1", "fe80::1", "2001:db8::5"});
  resolve("bench-1", 8080, {"192.168.1.20", "10.88.0.1", "fe80::1", "2001:db8::5"});
  sync();
  EXPECT_EQ(devices(), (std::vector<DiscoveredDevice>{{{"192.168.1.20", "2001:db8::5"}, "bench-1", 8080}}));
  EXPECT_EQ(test::log_count("INFO Service resolved: bench-1"), 2);
  // The second resolution adds nothing to the list, so it logs no "Added/updated" line. It is
  // still emitted, as the two emits below show.
  EXPECT_EQ(test::log_count("INFO Added/updated QM4200 device: bench-1"), 1);
  const auto emits = app.emits();
  ASSERT_EQ(emits.size(), 2u);
  for (const auto& e : emits) {
    EXPECT_EQ(e.event, "qm4200-devices-updated");
    EXPECT_TRUE(e.payload.is_null());
    // Every emit is recorded while the list lock is held and after the device is in the list, so a
    // page reacting to the event reads the new list.
    EXPECT_TRUE(e.list_locked);
    EXPECT_EQ(e.list.size(), 1u);  // the change is already in the list the page will read
  }
}

TEST_F(DiscoveryLoop, NewPortReplacesThePortAndKeepsTheAddresses) {
  start();
  resolve("bench-1", 8080, {"192.168.1.20"});
  resolve("bench-1", 9090, {"192.168.1.21"});
  sync();
  EXPECT_EQ(devices(), (std::vector<DiscoveredDevice>{{{"192.168.1.20", "192.168.1.21"}, "bench-1", 9090}}));
  EXPECT_EQ(test::log_count("INFO Added/updated QM4200 device: bench-1"), 2);
  EXPECT_EQ(app.emits().size(), 2u);
}

TEST_F(DiscoveryLoop, OnlyExcludedAddressesLeaveNoTrace) {
  start();
  resolve("hidden", 8080, {"10.88.0.1", "fe80::1"});
  sync();
  EXPECT_THAT(devices(), IsEmpty());
  // A resolution whose addresses are all excluded is dropped before anything is logged or emitted.
  EXPECT_EQ(test::log_count("hidden"), 0);
  EXPECT_THAT(app.emits(), IsEmpty());
}

TEST_F(DiscoveryLoop, AddressesOffTheLanAreDroppedAndLoggedOncePerDevice) {
  start();
  resolve("bench-1", 8080, {"127.0.0.1", "192.168.1.20", "::ffff:127.0.0.1"});
  // The second resolution also carries ::1, but the warning for bench-1 has already been logged,
  // and it is logged once per device.
  resolve("bench-1", 8080, {"127.0.0.1", "192.168.1.20", "::1"});
  resolve("loopback", 8999, {"127.0.0.1", "::1"});
  resolve("loopback", 8999, {"127.0.0.1", "::1", "10.88.0.1"});
  sync();
  EXPECT_EQ(devices(), (std::vector<DiscoveredDevice>{{{"192.168.1.20"}, "bench-1", 8080}}));
  EXPECT_EQ(test::log_count("WARN Ignored addresses of bench-1 that are not on the local network: "
                            "127.0.0.1, ::ffff:127.0.0.1"),
            1);
  EXPECT_EQ(test::log_count("WARN Ignored addresses of loopback that are not on the local network: 127.0.0.1, ::1"), 1);
  EXPECT_EQ(test::log_count("WARN Ignored addresses"), 2);
  // A device with no usable address is never logged as resolved.
  EXPECT_EQ(test::log_count("INFO Service resolved: loopback"), 0);
  EXPECT_EQ(app.emits().size(), 2u);  // bench-1's two resolutions only
}

TEST_F(DiscoveryLoop, RemovalOfAnUnknownInstanceEmitsNothing) {
  start();
  resolve("bench-1", 8080, {"192.168.1.20"});
  browser.browse_events()->send(ServiceRemoved{"_qm4200_server._tcp.local.", full("ghost")});
  sync();
  EXPECT_TRUE(test::log_has("INFO Service removed: _qm4200_server._tcp.local., ghost"));
  // The current list is logged before the removal is looked up.
  EXPECT_TRUE(test::log_has("INFO Current devices: [\"bench-1\"]"));
  EXPECT_EQ(devices().size(), 1u);
  // An unknown name changes nothing, so nothing is emitted.
  EXPECT_EQ(app.emits().size(), 1u);  // the resolution's only
}

TEST_F(DiscoveryLoop, RemovalOfAKnownInstance) {
  start();
  resolve("b", 8080, {"192.168.1.2"});
  resolve("a", 8080, {"192.168.1.1"});
  browser.browse_events()->send(ServiceRemoved{"_qm4200_server._tcp.local.", full("a")});
  sync();
  // The logged list is the one before the removal, sorted, so "a" comes first even though it was
  // resolved second.
  EXPECT_TRUE(test::log_has("INFO Current devices: [\"a\", \"b\"]"));
  EXPECT_TRUE(test::log_has("INFO Removed QM4200 device: a"));
  EXPECT_EQ(devices(), (std::vector<DiscoveredDevice>{{{"192.168.1.2"}, "b", 8080}}));
  const auto emits = app.emits();
  ASSERT_EQ(emits.size(), 3u);
  EXPECT_TRUE(emits[2].list_locked);
  EXPECT_EQ(emits[2].list.size(), 1u);
}

TEST_F(DiscoveryLoop, NewHostAddressRenewsTheBrowse) {
  start();
  auto old_events = browser.browse_events();
  browser.monitor_events()->send(HostAddressAdded{"192.168.7.7"});
  // The renewed browse gets a fresh event channel, which the fake returns from then on; the test
  // waits until that channel is replaced.
  ASSERT_TRUE(test::eventually([&] { return browser.browse_events() != old_events; }));
  EXPECT_TRUE(test::log_has("INFO New network address detected: 192.168.7.7, re-querying mDNS services"));
  EXPECT_THAT(browser.calls(),
              ElementsAre("set_address_check_interval 1000", "browse _qm4200_server._tcp.local.", "monitor",
                          "stop_browse _qm4200_server._tcp.local.", "browse _qm4200_server._tcp.local."));
  // An event on the abandoned channel must not reach the list. The expected list below, which
  // holds only "fresh", shows it was never read.
  old_events->send(ServiceResolved{full("stale"), 1, addresses({"192.168.1.1"})});  // no longer read
  resolve("fresh", 8080, {"192.168.1.2"});
  sync();
  EXPECT_EQ(devices(), (std::vector<DiscoveredDevice>{{{"192.168.1.2"}, "fresh", 8080}}));
}

TEST_F(DiscoveryLoop, FailedStopOfTheBrowseIsAWarning) {
  // A failing stop of the browse is set up before start, so the first renewal of the browse meets
  // it.
  browser.fail_stop_browse("browse not found");
  start();
  auto old_events = browser.browse_events();
  browser.monitor_events()->send(HostAddressAdded{"2001:db8::1"});
  ASSERT_TRUE(test::eventually([&] { return test::log_has("WARN Failed to stop browse: browse not found"); }));
  // The warning comes before the new browse; events sent earlier would go to the old one.
  ASSERT_TRUE(test::eventually([&] { return browser.browse_events() != old_events; }));
  // The resolution reaches the list only because the new browse was started despite the failed
  // stop.
  resolve("fresh", 8080, {"192.168.1.2"});
  sync();
  EXPECT_EQ(devices().size(), 1u);
}

TEST_F(DiscoveryLoop, DaemonErrorsAreLoggedAndOtherDaemonEventsIgnored) {
  start();
  browser.monitor_events()->send(DaemonError{"avahi-daemon is not running"});
  // A removed host address does not renew the browse; the test checks that no "re-querying" line
  // was logged.
  browser.monitor_events()->send(HostAddressRemoved{"192.168.7.7"});
  ASSERT_TRUE(test::eventually([&] { return test::log_has("ERROR mDNS daemon error: avahi-daemon is not running"); }));
  resolve("bench-1", 8080, {"192.168.1.20"});
  sync();
  // The loop keeps handling browse events after a daemon error.
  EXPECT_EQ(devices().size(), 1u);
  EXPECT_EQ(test::log_count("re-querying"), 0);
}

TEST_F(DiscoveryLoop, FailedResolutionIsAWarningWithTheInstanceName) {
  start();
  browser.browse_events()->send(ServiceResolveFailed{full("bench-1"), "Timeout reached"});
  browser.browse_events()->send(ServiceResolveFailed{full("two\nlines"), "Timeout reached"});
  sync();
  EXPECT_TRUE(test::log_has("WARN Failed to resolve bench-1: Timeout reached"));
  EXPECT_TRUE(test::log_has("WARN Failed to resolve two\\u{a}lines: Timeout reached"));
  EXPECT_THAT(devices(), IsEmpty());
  EXPECT_THAT(app.emits(), IsEmpty());
}

TEST_F(DiscoveryLoop, CancelShutsDownAndLogsLast) {
  start();
  resolve("bench-1", 8080, {"192.168.1.20"});
  sync();
  // The stop request must end the loop, and the join returns only after that. The "Stopped" line
  // is therefore the last log line, and shutdown is the browser's last call.
  stop();
  const auto lines = test::log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "INFO Stopped mDNS discovery");
  EXPECT_EQ(browser.calls().back(), "shutdown");
}

TEST_F(DiscoveryLoop, OddNamesKeepTheLogAndTheJsonIntact) {
  start();
  // Holds a newline, a control byte, a stray 0xFF and a lone 0xC3 lead byte at the end: input that
  // is not valid UTF-8 and that could forge a log line.
  const std::string odd = "evil\nERROR forged line\x01\xff\xc3";
  resolve(odd, 8080, {"192.168.1.20"});
  sync();
  const auto list = devices();
  ASSERT_EQ(list.size(), 1u);
  // Each invalid byte becomes U+FFFD (EF BF BD) in the stored hostname. The newline and 0x01 stay
  // as they are there, so the JSON holds valid UTF-8.
  EXPECT_EQ(list[0].hostname, "evil\nERROR forged line\x01\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)to_json(list[0]).dump());
  EXPECT_TRUE(test::log_has("INFO Service resolved: evil\\u{a}ERROR forged line\\u{1}\xEF\xBF\xBD\xEF\xBF\xBD"));
  for (const auto& line : test::log_lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // Removal finds it under the same name.
  browser.browse_events()->send(ServiceRemoved{"_qm4200_server._tcp.local.", full(odd)});
  // The raw odd name finds the stored, cleaned entry, so removal cleans the name the same way
  // resolution does.
  sync();
  EXPECT_THAT(devices(), IsEmpty());
}

TEST_F(DiscoveryLoop, FloodOfAnnouncementsWhileThePagesRead) {
  start();
  std::atomic<bool> reading{true};
  std::atomic<int> unsorted{0};
  std::thread reader([&] {
    // The reader polls every 200 µs through the locked copy, and each copy must be sorted and free
    // of duplicates: the list is never seen half-changed.
    while (reading) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      auto copy = devices();
      if (!std::is_sorted(copy.begin(), copy.end(),
                          [](const auto& a, const auto& b) { return a.hostname < b.hostname; }) ||
          std::adjacent_find(copy.begin(), copy.end(),
                             [](const auto& a, const auto& b) { return a.hostname == b.hostname; }) != copy.end()) {
        unsorted++;
      }
    }
  });
  // 7919 mod 211 is 112, which is coprime to the prime 211. So the first 211 values of i give 211
  // distinct names, and the rest repeat them.
  for (int i = 0; i < 400; i++) resolve("dev-" + std::to_string((i * 7919) % 211), 8080, {"192.168.1.1"});
  sync();
  reading = false;
  reader.join();
  EXPECT_EQ(unsorted.load(), 0);
  EXPECT_EQ(devices().size(), 211u);  // every residue of 7919 i mod 211 for i < 400
  // One emit per resolution, even when the name is already known.
  EXPECT_EQ(app.emits().size(), 400u);
}

using DiscoveryDeathTest = DiscoveryLoop;

TEST_F(DiscoveryDeathTest, StartFailuresEndTheProcess) {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary,
  // which is needed because the fixture has already set up logging and state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        browser.fail_browse("no daemon");
        run_mdns_discovery(app, std::stop_token{},
                           [this] { return std::make_unique<test::FakeServiceBrowser::Handle>(browser); });
      },
      ::testing::ExitedWithCode(1), "Failed to start browsing mDNS services: no daemon");
  // A factory that returns no browser ends the process with code 1 before anything is browsed.
  EXPECT_EXIT(run_mdns_discovery(app, std::stop_token{}, [] { return std::unique_ptr<ServiceBrowser>(); }),
              ::testing::ExitedWithCode(1), "Failed to create mDNS daemon");
}

}  // namespace
}  // namespace qm
