#pragma once
// A device's name, resolved where the off-LAN check sees the result: the pages never hand a name to
// the web view, whose own resolver would take a peer's word for where the name leads (nss-mdns answers
// `.local` names with whatever a peer announces, this machine's loopback included).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/router.hpp"
#include "lan_address.hpp"

namespace qm {

// How long a name may take: a device's open waits no longer for its answer.
inline constexpr std::chrono::milliseconds device_name_cut_off{1000};

using HostLookup = std::function<std::vector<boost::asio::ip::address>(const std::string&)>;

// The addresses `name` leads to that a device can have, as usable_addresses writes them; none for a text
// that is no DNS host name (nothing is looked up then).
std::vector<std::string> resolve_device_name(const std::string& name, const HostLookup& lookup,
                                             const HostAddresses& host);

// resolve_device_name {name} -> [address text], through the system resolver.
void register_discovery_commands(CommandTable& table);

}  // namespace qm
