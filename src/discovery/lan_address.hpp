#pragma once
// The one check of every road by which a request of the program could reach an address: announced
// addresses, names the program resolves, redirects. Anyone on the network can announce anything; an
// address that no other device on the local network can have would turn the program against this
// machine's own services or against a group.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace qm {

// One address of one of this machine's network interfaces.
struct InterfaceAddress {
  boost::asio::ip::address address;  // without zone
  bool loopback_interface = false;
  // The subnet's broadcast addresses, for IPv4: the one the interface names, and the highest address of
  // its subnet (the interface may name none, or another).
  std::vector<boost::asio::ip::address_v4> broadcasts;
};

// Every address of every interface, up or down, as the system lists them now.
std::vector<InterfaceAddress> read_interface_addresses();

// What the check knows of this machine: its own addresses and its subnets' broadcast addresses.
struct HostAddresses {
  std::vector<boost::asio::ip::address> own;
  std::vector<boost::asio::ip::address_v4> broadcasts;
};

HostAddresses read_host_addresses();

// True for an address that no device on the local network can have: this network (0.0.0.0/8),
// loopback, unspecified, multicast, the limited broadcast and each subnet's broadcast, this machine's
// own addresses; IPv4 also in each IPv6 form that carries one (mapped, compatible, NAT64 well-known).
bool is_off_lan_address(const boost::asio::ip::address& address, const HostAddresses& host);

// The addresses a device is reached at, as text: IPv4 outside 10.88.0.0/16 first, then IPv6 outside
// fe80::/10 without zone, each group in the given order, and none that is_off_lan_address refuses.
std::vector<std::string> usable_addresses(const std::vector<boost::asio::ip::address>& addresses,
                                          const HostAddresses& host);

}  // namespace qm
