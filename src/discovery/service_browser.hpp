#pragma once
// Browsing DNS-SD services on the local network: what discovery needs of an mDNS implementation.
// A backend runs on a thread of its own and hands its events over through EventChannels.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "event_channel.hpp"

namespace qm {

class ServiceBrowserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An instance resolved to its port and every address learned for it, over all interfaces and
// protocols. Sent for every resolution the backend's daemon gives, the same one again included, and
// again when a further address is learned.
struct ServiceResolved {
  std::string full_name;  // "<instance>.<service type>", e.g. "bench-1._qm4200_server._tcp.local."
  std::uint16_t port = 0;
  std::vector<boost::asio::ip::address> addresses;  // without zones
};

// Sent once per instance, when it has gone from every interface and protocol.
struct ServiceRemoved {
  std::string service_type;  // as browsed
  std::string full_name;
};

// A resolution of an instance failed, e.g. its answer was lost. The backend tries again by itself
// while the instance is still browsed.
struct ServiceResolveFailed {
  std::string full_name;
  std::string description;
};

using BrowseEvent = std::variant<ServiceResolved, ServiceRemoved, ServiceResolveFailed>;

struct DaemonError {
  std::string description;
};

// An address of this host that the periodic check had not seen before.
struct HostAddressAdded {
  std::string address;
};

struct HostAddressRemoved {
  std::string address;
};

using DaemonEvent = std::variant<DaemonError, HostAddressAdded, HostAddressRemoved>;

class ServiceBrowser {
 public:
  virtual ~ServiceBrowser() = default;

  // How often this host's network addresses are checked for additions and removals.
  virtual void set_address_check_interval(std::chrono::milliseconds interval) = 0;

  // Starts browsing a service type such as "_qm4200_server._tcp.local.". Browsing the same type
  // again replaces the previous browse and its channel. Throws ServiceBrowserError.
  virtual std::shared_ptr<EventChannel<BrowseEvent>> browse(const std::string& service_type) = 0;

  // The channel of the backend's own events; it holds those that arrived before the first call.
  virtual std::shared_ptr<EventChannel<DaemonEvent>> monitor() = 0;

  // Ends browsing a type and closes its channel. Throws ServiceBrowserError.
  virtual void stop_browse(const std::string& service_type) = 0;

  // Asks the backend to stop and returns at once; every channel is closed.
  virtual void shutdown() = 0;
};

// The Avahi client backend. A missing avahi-daemon is no failure: browsing starts once it runs.
// Throws ServiceBrowserError when the backend cannot be created at all.
std::unique_ptr<ServiceBrowser> make_avahi_service_browser();

}  // namespace qm
