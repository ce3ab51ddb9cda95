#include "lan_address.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace qm {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::make_address_v4;

// A machine on 192.168.1.7/24 with a unique-local IPv6 address and a VM bridge.
HostAddresses workstation() {
  HostAddresses host;
  for (const char* a :
       {"127.0.0.1", "::1", "192.168.1.7", "fd12:3456:789a::7", "2001:db8:1::7", "192.168.122.1", "fd99::1"}) {
    host.own.push_back(make_address(a));
  }
  host.broadcasts = {make_address_v4("192.168.1.255"), make_address_v4("192.168.122.255")};
  return host;
}

TEST(OffLanAddress, ThisMachineAndWhatCanBeNoDevice) {
  const std::vector<std::pair<const char*, bool>> refused = {
      // This machine's own addresses, on every interface, in every form that reaches them.
      {"192.168.1.7", true},
      {"::ffff:192.168.1.7", true},
      {"::192.168.1.7", true},
      {"64:ff9b::192.168.1.7", true},
      {"fd12:3456:789a::7", true},
      {"2001:db8:1::7", true},
      {"192.168.122.1", true},
      {"fd99::1", true},
      // The subnets' broadcast addresses and "this network".
      {"192.168.1.255", true},
      {"::ffff:192.168.1.255", true},
      {"192.168.122.255", true},
      {"0.1.2.3", true},
      // Loopback in the forms that carry IPv4.
      {"::127.0.0.1", true},
      {"64:ff9b::7f00:1", true},
      {"64:ff9b::127.0.0.2", true},
      {"::ffff:7f00:1", true},
      // Neighbours and other devices stay.
      {"192.168.1.8", false},
      {"192.168.1.254", false},
      {"::ffff:192.168.1.8", false},
      {"fd12:3456:789a::8", false},
      {"192.168.122.2", false},
      // A routed address on another network, e.g. behind an mDNS reflector, and NAT64 to one.
      {"10.20.30.40", false},
      {"172.16.5.255", false},
      {"64:ff9b::a14:1e28", false},
      {"64:ff9b:1::7f00:1", false},  // not the well-known prefix
      {"2001:db8:2::7", false},
  };
  const HostAddresses host = workstation();
  for (const auto& [text, off] : refused) EXPECT_EQ(is_off_lan_address(make_address(text), host), off) << text;
}

TEST(OffLanAddress, ZoneDoesNotHideAnOwnAddress) {
  auto v6 = boost::asio::ip::make_address_v6("fd99::1");
  v6.scope_id(4);
  EXPECT_TRUE(is_off_lan_address(boost::asio::ip::address(v6), workstation()));
}

TEST(OffLanAddress, UsableAddressesLeaveOutThisMachine) {
  std::vector<boost::asio::ip::address> announced;
  for (const char* a : {"192.168.1.7", "192.168.1.20", "::ffff:192.168.1.7", "fd99::1", "2001:db8:2::5"}) {
    announced.push_back(make_address(a));
  }
  EXPECT_THAT(usable_addresses(announced, workstation()), ::testing::ElementsAre("192.168.1.20", "2001:db8:2::5"));
}

// The real machine's own list: every interface's addresses are there, loopback's included, so none of
// them passes.
TEST(OffLanAddress, ReadsEveryInterface) {
  const HostAddresses host = read_host_addresses();
  const auto loopback = make_address("127.0.0.1");
  EXPECT_NE(std::find(host.own.begin(), host.own.end(), loopback), host.own.end());
  for (const auto& entry : read_interface_addresses()) {
    EXPECT_TRUE(is_off_lan_address(entry.address, host)) << entry.address.to_string();
    for (const auto& broadcast : entry.broadcasts) {
      EXPECT_TRUE(is_off_lan_address(broadcast, host)) << broadcast.to_string();
    }
  }
}

}  // namespace
}  // namespace qm
