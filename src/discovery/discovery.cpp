/*
 * Runs mDNS discovery of QM4200 devices until the stop token fires, keeping the shared,
 * hostname-sorted device list current. run_mdns_discovery creates a browser and hands it to a
 * Discovery, which starts a browse and a daemon monitor that share one waker. Discovery then
 * loops, taking events through next_discovery_event and passing each to a handle overload.
 * Resolutions merge devices into the list and removals delete them, both under the list's mutex,
 * and each is followed by an update event to the pages. Any failure in a required step ends the
 * process through must.
 */
#include "discovery.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/quoted.hpp"
#include "shell/utf8.hpp"

namespace qm {
namespace {

// _Exit runs no destructors or atexit handlers and does not flush stdio, which is why the message
// is flushed first.
[[noreturn]] void fatal(std::string_view text, std::string_view cause) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(text.size()), text.data(), static_cast<int>(cause.size()),
               cause.data());
  std::fflush(stderr);
  std::_Exit(1);
}

std::string error_text(std::exception_ptr error) {
  try {
    // Rethrows the captured exception to read its message; anything not derived from
    // std::exception becomes "unknown error".
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Runs a step that must not fail; a failure ends the process with the step's text.
template <class F>
auto must(std::string_view text, F&& step) -> decltype(step()) {
  // Every exception type is caught, not only std::exception: a step that throws a plain string
  // literal ends with "<text>: unknown error".
  try {
    return step();
  } catch (...) {
    fatal(text, error_text(std::current_exception()));
  }
}

// Instance names come from the network: a line break in one must not start a fake log line.
std::string for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The name as it goes into the list and the JSON: valid UTF-8, so the answer can always be written.
std::string instance_name(std::string_view full_name) {
  // The suffix is stripped before anything else, so the stored name is the bare instance name that
  // a later ServiceRemoved matches against.
  return shell::to_valid_utf8(strip_service_type_suffix(full_name));
}

class Discovery {
 public:
  Discovery(shell::AppHandle& app, ServiceBrowser& browser) : app_(app), browser_(browser) {}

  // Both channels must exist before the waker is attached to them, and the loop waits on that same
  // waker, so these steps must run in this order.
  void run(std::stop_token stop) {
    must("Failed to set IP check interval", [&] { browser_.set_address_check_interval(address_check_interval); });
    browse_ = must("Failed to start browsing mDNS services", [&] { return browser_.browse(service_type()); });
    monitor_ = must("Failed to start monitoring mDNS daemon", [&] { return browser_.monitor(); });
    browse_->set_waker(waker_);
    monitor_->set_waker(waker_);
    log_info("Started mDNS discovery");

    std::minstd_rand random(std::random_device{}());
    while (true) {
      DiscoveryEvent event = next_discovery_event(stop, *monitor_, *browse_, *waker_, random);
      // Cancellation ends the loop, after which the browser is shut down; a failure in that
      // shutdown is fatal as well.
      if (std::holds_alternative<DiscoveryCancelled>(event)) break;
      if (auto* daemon = std::get_if<DaemonEvent>(&event)) {
        std::visit([&](const auto& e) { handle(e); }, *daemon);
      } else {
        std::visit([&](const auto& e) { handle(e); }, std::get<BrowseEvent>(event));
      }
    }
    must("Failed to shut down mDNS daemon", [&] { browser_.shutdown(); });
    log_info("Stopped mDNS discovery");
  }

 private:
  static std::string service_type() { return std::string(qm4200_service_type); }

  void handle(const DaemonError& e) { log_error("mDNS daemon error: {}", e.description); }

  void handle(const HostAddressAdded& e) {
    log_info("New network address detected: {}, re-querying mDNS services", e.address);
    // Failing to stop the old browse is only logged, but failing to start the new one is fatal.
    try {
      browser_.stop_browse(service_type());
    } catch (const std::exception& error) {
      log_warn("Failed to stop browse: {}", error.what());
    }
    browse_ = must("Failed to restart browsing mDNS services", [&] { return browser_.browse(service_type()); });
    // The new channel replaces browse_, so the waker has to be attached to it again.
    browse_->set_waker(waker_);
  }

  // No action is needed here, because each resolution reads the host addresses afresh.
  void handle(const HostAddressRemoved&) {}

  void handle(const ServiceResolved& e) {
    std::string name = instance_name(e.full_name);
    // Read again each time: this machine's addresses change too (a new lease, a VM started).
    const HostAddresses host = read_host_addresses();
    note_off_lan_addresses(name, e.addresses, host);
    std::vector<std::string> ips = usable_addresses(e.addresses, host);
    // A device with no usable address is neither listed nor announced; an entry that is already
    // listed keeps its earlier addresses.
    if (ips.empty()) return;
    log_info("Service resolved: {}", for_log(name));
    auto& state = app_.state<Qm4200DevicesState>();
    std::lock_guard lock(state.mutex);
    const bool changed = upsert_discovered_device(state.devices, DiscoveredDevice{std::move(ips), name, e.port});
    // Still under the lock: a page that reacts reads a list that already holds the change.
    emit_updated();
    // The update event above goes out on every resolution that has usable addresses; only this log
    // line depends on whether the list changed.
    if (changed) log_info("Added/updated QM4200 device: {}", for_log(name));
  }

  void handle(const ServiceRemoved& e) {
    const std::string name = instance_name(e.full_name);
    log_info("Service removed: {}, {}", e.service_type, for_log(name));
    auto& state = app_.state<Qm4200DevicesState>();
    std::lock_guard lock(state.mutex);
    if (shell::log::enabled(Level::Info)) {
      std::string names;
      for (const auto& device : state.devices) {
        if (!names.empty()) names += ", ";
        names += quote_text(device.hostname);
      }
      log_info("Current devices: [{}]", names);
    }
    // Forgetting the note means a device that comes back with the same off-LAN addresses is warned
    // about again.
    off_lan_noted_.erase(name);
    // This is a linear search by exact instance name. Erasing keeps the rest of the list in
    // hostname order, and an unknown name sends no event.
    auto it = std::find_if(state.devices.begin(), state.devices.end(),
                           [&](const DiscoveredDevice& d) { return d.hostname == name; });
    if (it == state.devices.end()) return;
    state.devices.erase(it);
    emit_updated();
    log_info("Removed QM4200 device: {}", for_log(name));
  }

  void handle(const ServiceResolveFailed& e) {
    log_warn("Failed to resolve {}: {}", for_log(instance_name(e.full_name)), e.description);
  }

  // A device that names this machine's own addresses or a group address would have the pages send
  // their requests there. Such addresses are left out; said once per device, as it repeats them every
  // resolution.
  void note_off_lan_addresses(const std::string& name, const std::vector<boost::asio::ip::address>& addresses,
                              const HostAddresses& host) {
    std::string texts;
    for (const auto& a : addresses) {
      if (!is_off_lan_address(a, host)) continue;
      if (!texts.empty()) texts += ", ";
      texts += a.to_string();
    }
    // The warning is logged only when some address was off-LAN and the name is newly inserted into
    // off_lan_noted_.
    if (texts.empty() || !off_lan_noted_.insert(name).second) return;
    log_warn("Ignored addresses of {} that are not on the local network: {}", for_log(name), texts);
  }

  void emit_updated() {
    // The payload is null, so the list itself is read through get_discovered_qm4200.
    must("Failed to emit qm4200-devices-updated", [&] { app_.emit(devices_updated_event, shell::json(nullptr)); });
  }

  shell::AppHandle& app_;
  ServiceBrowser& browser_;
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  std::shared_ptr<EventChannel<BrowseEvent>> browse_;
  std::shared_ptr<EventChannel<DaemonEvent>> monitor_;
  std::set<std::string> off_lan_noted_;  // instances whose off-LAN addresses were logged; until removed
};

}  // namespace

// The suffix is removed only when full_name ends with it. A name shorter than the suffix, or one
// ending in something else, is returned whole.
std::string strip_service_type_suffix(std::string_view full_name) {
  if (full_name.size() >= qm4200_service_suffix.size() &&
      full_name.substr(full_name.size() - qm4200_service_suffix.size()) == qm4200_service_suffix) {
    full_name.remove_suffix(qm4200_service_suffix.size());
  }
  return std::string(full_name);
}

bool upsert_discovered_device(std::vector<DiscoveredDevice>& devices, DiscoveredDevice record) {
  // The binary search relies on devices being sorted by hostname, which inserting at this position
  // preserves.
  auto it = std::lower_bound(devices.begin(), devices.end(), record.hostname,
                             [](const DiscoveredDevice& d, const std::string& name) { return d.hostname < name; });
  // When no entry has this hostname, the record is inserted at the found position; for example,
  // "b" goes between "a" and "c".
  if (it == devices.end() || it->hostname != record.hostname) {
    devices.insert(it, std::move(record));
    return true;
  }
  bool changed = false;
  // An existing entry takes the new port and gains any address it lacks. Addresses absent from the
  // record are kept, so an entry's addresses only grow until the device is removed.
  if (it->port != record.port) {
    it->port = record.port;
    changed = true;
  }
  for (auto& ip : record.ips) {
    if (std::find(it->ips.begin(), it->ips.end(), ip) == it->ips.end()) {
      it->ips.push_back(std::move(ip));
      changed = true;
    }
  }
  return changed;
}

DiscoveryEvent next_discovery_event(std::stop_token stop, EventChannel<DaemonEvent>& monitor,
                                    EventChannel<BrowseEvent>& browse, Waker& waker, std::minstd_rand& random) {
  // A random first source on each pass keeps a busy channel from always being checked ahead of the
  // others and the stop request.
  std::uniform_int_distribution<int> first_source(0, 2);
  while (true) {
    // The generation is read before polling, so a wake that arrives while the sources are being
    // checked is still seen by the wait below.
    const auto seen = waker.generation();
    const int start = first_source(random);
    for (int k = 0; k < 3; k++) {
      switch ((start + k) % 3) {
        case 0:
          if (stop.stop_requested()) return DiscoveryCancelled{};
          break;
        case 1:
          if (auto e = monitor.try_receive()) return std::move(*e);
          break;
        default:
          if (auto e = browse.try_receive()) return std::move(*e);
          break;
      }
    }
    waker.wait(seen, stop);
  }
}

void run_mdns_discovery(shell::AppHandle& app, std::stop_token stop, const ServiceBrowserFactory& create_browser) {
  // A null browser from the factory is turned into an error, so the process ends with "Failed to
  // create mDNS daemon: no browser".
  std::unique_ptr<ServiceBrowser> browser = must("Failed to create mDNS daemon", [&] {
    auto created = create_browser();
    if (!created) throw ServiceBrowserError("no browser");
    return created;
  });
  Discovery(app, *browser).run(std::move(stop));
}

void run_mdns_discovery(shell::AppHandle& app, std::stop_token stop) {
  run_mdns_discovery(app, std::move(stop), [] { return make_avahi_service_browser(); });
}

}  // namespace qm
