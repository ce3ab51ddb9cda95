#pragma once
// Device discovery: the one task that keeps the shared device list from the devices' mDNS
// announcements, and tells the pages when to read it again.
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "devices_state.hpp"
#include "lan_address.hpp"
#include "service_browser.hpp"
#include "shell/app_handle.hpp"

namespace qm {

inline constexpr std::string_view qm4200_service_type = "_qm4200_server._tcp.local.";
inline constexpr std::string_view qm4200_service_suffix = "._qm4200_server._tcp.local.";
inline constexpr const char* devices_updated_event = "qm4200-devices-updated";
inline constexpr std::chrono::milliseconds address_check_interval{1000};

// The instance name: the full name without the exact, case-sensitive suffix, else the whole name.
std::string strip_service_type_suffix(std::string_view full_name);

// Merges one record into the list sorted by hostname: a known hostname takes the new port and gains
// the addresses it lacks, an unknown one is inserted in order. True when the list changed.
bool upsert_discovered_device(std::vector<DiscoveredDevice>& devices, DiscoveredDevice record);

struct DiscoveryCancelled {};
using DiscoveryEvent = std::variant<DiscoveryCancelled, DaemonEvent, BrowseEvent>;

// Waits for the first of: stop requested, an event of the monitor, an event of the browse. Each wait
// starts looking at a source picked at random; an empty or closed channel is passed over.
DiscoveryEvent next_discovery_event(std::stop_token stop, EventChannel<DaemonEvent>& monitor,
                                    EventChannel<BrowseEvent>& browse, Waker& waker, std::minstd_rand& random);

using ServiceBrowserFactory = std::function<std::unique_ptr<ServiceBrowser>()>;

// Runs discovery until stop is requested; blocks the calling thread. The start-up failures end the
// process.
void run_mdns_discovery(shell::AppHandle& app, std::stop_token stop, const ServiceBrowserFactory& create_browser);

// The same over Avahi.
void run_mdns_discovery(shell::AppHandle& app, std::stop_token stop);

}  // namespace qm
