/*
 * Turns the machine's interface list, read through getifaddrs, into what the address check needs:
 * its own addresses and its IPv4 subnet broadcasts. It then judges announced addresses against
 * that. IPv4 addresses are checked directly. An IPv6 address is first cleared of its zone, and
 * when it carries an IPv4 address the IPv4 rules decide. `usable_addresses` adds the fixed
 * exclusions and returns text, IPv4 first.
 */
#include "lan_address.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace qm {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

// Returns nothing for a null pointer and for any family other than IPv4 or IPv6, such as
// link-layer entries. The IPv6 scope id is not copied, so results have no zone.
std::optional<address> from_sockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    address_v4::bytes_type bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, bytes.size());
    return address(address_v4(bytes));
  }
  if (sa->sa_family == AF_INET6) {
    address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, bytes.size());
    return address(address_v6(bytes));
  }
  return std::nullopt;
}

// The IPv4 address an IPv6 one stands for: ::ffff:a.b.c.d (mapped), ::a.b.c.d (the deprecated
// compatible form; :: and ::1 are IPv6's own) and 64:ff9b::a.b.c.d (NAT64's well-known prefix, which
// a translator on this machine, as 464XLAT runs it, sends on to that IPv4 address).
std::optional<address_v4> carried_v4(const address_v6& a) {
  const auto b = a.to_bytes();
  const auto zero = [&](int from, int to) {
    return std::all_of(b.begin() + from, b.begin() + to, [](auto x) { return x == 0; });
  };
  const bool mapped = zero(0, 10) && b[10] == 0xff && b[11] == 0xff;
  const bool compatible = zero(0, 12) && !a.is_loopback() && !a.is_unspecified();
  const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zero(4, 12);
  if (!mapped && !compatible && !nat64) return std::nullopt;
  return address_v4({b[12], b[13], b[14], b[15]});
}

bool is_own(const address& a, const HostAddresses& host) {
  return std::find(host.own.begin(), host.own.end(), a) != host.own.end();
}

bool is_off_lan_v4(const address_v4& a, const HostAddresses& host) {
  const auto first = a.to_bytes()[0];
  return first == 0 || a.is_loopback() || a.is_multicast() || a == address_v4::broadcast() ||
         std::find(host.broadcasts.begin(), host.broadcasts.end(), a) != host.broadcasts.end() ||
         is_own(address(a), host);
}

}  // namespace

std::vector<InterfaceAddress> read_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  // On failure the list stays empty, so no own addresses or broadcasts are known. freeifaddrs is
  // reached only after a successful call.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    auto a = from_sockaddr(it->ifa_addr);
    if (!a) continue;
    InterfaceAddress entry{*a, (it->ifa_flags & IFF_LOOPBACK) != 0, {}};
    if (a->is_v4()) {
      const auto add = [&](const address_v4& b) {
        if (!b.is_unspecified() && b != a->to_v4()) entry.broadcasts.push_back(b);
      };
      if ((it->ifa_flags & IFF_BROADCAST) != 0) {
        if (auto named = from_sockaddr(it->ifa_broadaddr); named && named->is_v4()) add(named->to_v4());
      }
      // A /31 or /32 has no broadcast address.
      if (auto mask = from_sockaddr(it->ifa_netmask); mask && mask->is_v4() && mask->to_v4().to_uint() < 0xfffffffe) {
        add(address_v4(a->to_v4().to_uint() | ~mask->to_v4().to_uint()));
      }
    }
    out.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return out;
}

HostAddresses read_host_addresses() {
  HostAddresses host;
  for (const auto& entry : read_interface_addresses()) {
    // Loopback and down interfaces are included too, so their addresses count as this machine's
    // own.
    host.own.push_back(entry.address);
    host.broadcasts.insert(host.broadcasts.end(), entry.broadcasts.begin(), entry.broadcasts.end());
  }
  return host;
}

bool is_off_lan_address(const address& a, const HostAddresses& host) {
  if (a.is_v4()) return is_off_lan_v4(a.to_v4(), host);
  auto v6 = a.to_v6();
  // The zone is cleared so the comparison with `own`, whose addresses are zone-free, does not
  // depend on the scope id.
  v6.scope_id(0);
  if (auto v4 = carried_v4(v6)) return is_off_lan_v4(*v4, host);
  return v6.is_loopback() || v6.is_unspecified() || v6.is_multicast() || is_own(address(v6), host);
}

namespace {

bool is_excluded(const address_v4& a) {
  const auto bytes = a.to_bytes();
  return bytes[0] == 10 && bytes[1] == 88;
}

bool is_excluded(const address_v6& a) {
  const auto bytes = a.to_bytes();
  // fe80::/10: the first byte is 0xfe and the top two bits of the second byte are 10, which covers
  // fe80 to febf but not fe7f or fec0.
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

}  // namespace

std::vector<std::string> usable_addresses(const std::vector<address>& addresses, const HostAddresses& host) {
  std::vector<std::string> out;
  for (const auto& a : addresses) {
    // Two passes over the same input put every IPv4 address before any IPv6 one while keeping the
    // given order within each group.
    if (a.is_v4() && !is_excluded(a.to_v4()) && !is_off_lan_address(a, host)) out.push_back(a.to_v4().to_string());
  }
  for (const auto& a : addresses) {
    if (!a.is_v6() || is_excluded(a.to_v6()) || is_off_lan_address(a, host)) continue;
    auto v6 = a.to_v6();
    // Clearing the scope id keeps a "%zone" suffix out of the text.
    v6.scope_id(0);
    out.push_back(v6.to_string());
  }
  return out;
}

}  // namespace qm
