// The Avahi client backend of ServiceBrowser. Everything Avahi runs on its threaded poll; the public
// methods take the poll's lock, the callbacks already hold it.
//
// Avahi reports a service once per interface and protocol, and its resolver yields one address per
// lookup. So each sighting gets a lookup: a service resolver (port, host name). The host name's A and
// AAAA records (every address) are followed by a host watch, one per host name however many services
// name it, for as long as a sighting names it: a device that comes back from a reboot at a new address
// announces it without any change to its service, and only a live browser of its host's records hears
// of it. Every resolution is reported at once, with all addresses the instance's sightings hold; an
// address learned later is reported as a further resolution. A failed resolution is tried again, with
// growing pauses, for as long as the sighting is browsed. The instance's removal is reported when its
// last sighting is gone.
//
// avahi-daemon allows each client 1024 objects by default, and one peer can announce thousands of
// services. So only a bounded number of lookups live at a time and the others wait their turn, a lookup
// frees its resolver once it has reported, and the host watches are bounded too (a host past the bound
// is known by the address its resolver gives). Errors are reported once per cause, repeats later as a
// count.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "lan_address.hpp"
#include "service_browser.hpp"

namespace qm {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

// Pauses before a failed resolution is tried again: doubling from the first, never above the last.
// Avahi itself gives up on a resolution after a few seconds, so a lost answer costs little more.
constexpr unsigned first_retry_ms = 1000;
constexpr unsigned max_retry_ms = 30000;
// Time between attempts to reach the system bus when it is not there at all.
constexpr unsigned reconnect_ms = 1000;
// The Avahi objects this client holds stay below the daemon's default limit of 1024 per client: one
// browser per browsed type, a resolver per live lookup and per watcher, two record browsers per host
// watch. Lookups end as soon as their resolver reports, so a slot is short when the answer is known.
// Lookups alive at once.
constexpr std::size_t max_live_lookups = 96;
// Resolvers kept after their lookup, so a changed port is seen at once; sightings past these are only
// looked up again when the browser reports them anew.
constexpr std::size_t max_watchers = 64;
// Host names whose addresses are followed.
constexpr std::size_t max_host_watches = 320;
// How often repeats of an error already reported are summed up.
constexpr unsigned error_summary_ms = 10000;

struct Core;
struct Browse;
struct Instance;
struct HostWatch;

// One interface and protocol on which an instance was seen.
struct Sighting {
  Instance* instance = nullptr;
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
  AvahiServiceResolver* resolver = nullptr;
  AvahiTimeout* retry_timer = nullptr;  // armed while a failed resolution waits to be tried again
  unsigned failures = 0;                // failed resolutions in a row
  bool queued = false;                  // waiting for a lookup slot
  bool holds_slot = false;              // its lookup is one of the live ones
  bool watching = false;                // its resolver stays after the lookup
  std::string host_name;
  HostWatch* host = nullptr;  // follows host_name's addresses; none past the bound
  std::vector<address> addresses;
};

// The A and AAAA records of one host name, followed on every interface and protocol.
struct HostWatch {
  Core* core = nullptr;
  std::string name;
  AvahiRecordBrowser* a_records = nullptr;
  AvahiRecordBrowser* aaaa_records = nullptr;
  std::vector<address> addresses;  // as the records say now
  std::set<Sighting*> sightings;
};

struct Instance {
  Browse* browse = nullptr;
  std::string name;       // the instance name as Avahi gives it
  std::string full_name;  // "<name>.<type>.<domain>."
  std::map<std::pair<AvahiIfIndex, AvahiProtocol>, std::unique_ptr<Sighting>> sightings;
  std::optional<std::uint16_t> port;  // from the latest resolution
  std::vector<address> learned;       // every address ever seen, in the order first seen
};

struct Browse {
  Core* core = nullptr;
  std::string service_type;  // as asked, e.g. "_qm4200_server._tcp.local."
  std::string type;          // "_qm4200_server._tcp"
  std::string domain;        // "local"
  AvahiServiceBrowser* browser = nullptr;
  std::shared_ptr<EventChannel<BrowseEvent>> events;
  std::map<std::string, std::unique_ptr<Instance>> instances;  // by full name
};

struct Core {
  AvahiThreadedPoll* poll = nullptr;
  const AvahiPoll* api = nullptr;
  AvahiClient* client = nullptr;
  std::shared_ptr<EventChannel<DaemonEvent>> monitor = std::make_shared<EventChannel<DaemonEvent>>();
  std::map<std::string, std::unique_ptr<Browse>> browses;
  AvahiTimeout* address_timer = nullptr;
  AvahiTimeout* reconnect_timer = nullptr;
  unsigned address_interval_ms = 1000;
  std::set<std::string> host_addresses;
  bool waiting_reported = false;
  bool stopping = false;
  std::deque<Sighting*> waiting;  // sightings in the order they asked for a lookup
  std::size_t live_lookups = 0;
  std::size_t watchers = 0;
  std::map<std::string, std::unique_ptr<HostWatch>> hosts;  // by host name
  std::map<std::string, unsigned> error_repeats;            // by description: repeats not yet reported
  AvahiTimeout* error_timer = nullptr;
  bool error_summary_due = false;

  ~Core();
};

void arm(const AvahiPoll* api, AvahiTimeout* timer, unsigned ms);

void on_error_summary(AvahiTimeout*, void* userdata) {
  auto& core = *static_cast<Core*>(userdata);
  core.error_summary_due = false;
  for (auto& [description, repeats] : core.error_repeats) {
    if (repeats == 0) continue;
    core.monitor->send(DaemonError{description + " (" + std::to_string(repeats) + " more times)"});
    repeats = 0;
  }
}

// The first of each cause at once; its repeats as one count every summary interval.
void report_error(Core& core, std::string description) {
  auto [it, first] = core.error_repeats.try_emplace(description, 0);
  if (first) {
    core.monitor->send(DaemonError{std::move(description)});
    return;
  }
  it->second++;
  if (core.error_summary_due || core.error_timer == nullptr) return;
  core.error_summary_due = true;
  arm(core.api, core.error_timer, error_summary_ms);
}

std::string avahi_error_text(AvahiClient* client) {
  return client != nullptr ? avahi_strerror(avahi_client_errno(client)) : "no connection to avahi-daemon";
}

void arm(const AvahiPoll* api, AvahiTimeout* timer, unsigned ms) {
  struct timeval when {};
  avahi_elapse_time(&when, ms, 0);
  api->timeout_update(timer, &when);
}

// ---- address helpers ----

std::optional<address> address_from_avahi(const AvahiAddress& a) {
  if (a.proto == AVAHI_PROTO_INET) {
    address_v4::bytes_type bytes{};
    std::memcpy(bytes.data(), &a.data.ipv4.address, bytes.size());
    return address(address_v4(bytes));
  }
  if (a.proto == AVAHI_PROTO_INET6) {
    address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), a.data.ipv6.address, bytes.size());
    return address(address_v6(bytes));
  }
  return std::nullopt;
}

std::optional<address> address_from_record(std::uint16_t type, const void* rdata, std::size_t size) {
  if (type == AVAHI_DNS_TYPE_A && size == 4) {
    address_v4::bytes_type bytes{};
    std::memcpy(bytes.data(), rdata, size);
    return address(address_v4(bytes));
  }
  if (type == AVAHI_DNS_TYPE_AAAA && size == 16) {
    address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), rdata, size);
    return address(address_v6(bytes));
  }
  return std::nullopt;
}

// The addresses of this host's interfaces, loopback left out, as text without zones.
std::set<std::string> read_host_addresses() {
  std::set<std::string> out;
  for (const auto& entry : read_interface_addresses()) {
    if (!entry.loopback_interface) out.insert(entry.address.to_string());
  }
  return out;
}

// ---- teardown; the *_free calls are only valid while the client lives ----

void free_lookups(Sighting& s) {
  if (s.resolver != nullptr) avahi_service_resolver_free(s.resolver);
  s.resolver = nullptr;
}

// The timers belong to the poll, not to the client, so they go whether or not the client lives.
void free_timers(const AvahiPoll* api, Sighting& s) {
  if (s.retry_timer != nullptr) api->timeout_free(s.retry_timer);
  s.retry_timer = nullptr;
}

void free_host_browsers(HostWatch& watch, bool client_alive) {
  if (client_alive && watch.a_records != nullptr) avahi_record_browser_free(watch.a_records);
  if (client_alive && watch.aaaa_records != nullptr) avahi_record_browser_free(watch.aaaa_records);
  watch.a_records = watch.aaaa_records = nullptr;
}

// The sighting no longer names the host; a watch that no sighting names goes.
void leave_host(Sighting& s, bool client_alive) {
  HostWatch* watch = s.host;
  s.host = nullptr;
  if (watch == nullptr) return;
  watch->sightings.erase(&s);
  if (!watch->sightings.empty()) return;
  free_host_browsers(*watch, client_alive);
  const std::string name = watch->name;
  watch->core->hosts.erase(name);
}

// Leaves the queue and gives back its slot; the caller lets the next one in.
void leave_lookups(Sighting& s) {
  Core& core = *s.instance->browse->core;
  if (s.queued) std::erase(core.waiting, &s);
  if (s.holds_slot) core.live_lookups--;
  s.queued = s.holds_slot = false;
}

void stop_watching(Sighting& s) {
  if (s.watching) s.instance->browse->core->watchers--;
  s.watching = false;
}

void drop_sighting(const AvahiPoll* api, Sighting& s, bool client_alive) {
  if (client_alive) free_lookups(s);
  leave_host(s, client_alive);
  leave_lookups(s);
  stop_watching(s);
  free_timers(api, s);
}

void drop_instance(const AvahiPoll* api, Instance& instance, bool client_alive) {
  for (auto& [key, sighting] : instance.sightings) drop_sighting(api, *sighting, client_alive);
  instance.sightings.clear();
}

void drop_browse_objects(const AvahiPoll* api, Browse& browse, bool client_alive) {
  for (auto& [name, instance] : browse.instances) drop_instance(api, *instance, client_alive);
  browse.instances.clear();
  if (client_alive && browse.browser != nullptr) avahi_service_browser_free(browse.browser);
  browse.browser = nullptr;
}

Core::~Core() {
  if (poll == nullptr) return;
  avahi_threaded_poll_stop(poll);
  for (auto& [type, browse] : browses) drop_browse_objects(api, *browse, client != nullptr);
  for (auto& [name, watch] : hosts) free_host_browsers(*watch, client != nullptr);
  hosts.clear();
  if (address_timer != nullptr) api->timeout_free(address_timer);
  if (reconnect_timer != nullptr) api->timeout_free(reconnect_timer);
  if (error_timer != nullptr) api->timeout_free(error_timer);
  if (client != nullptr) avahi_client_free(client);
  avahi_threaded_poll_free(poll);
}

// ---- resolution ----

std::vector<address> current_addresses(const Instance& instance) {
  std::vector<address> out;
  for (const auto& a : instance.learned) {
    for (const auto& [key, s] : instance.sightings) {
      if (std::find(s->addresses.begin(), s->addresses.end(), a) != s->addresses.end()) {
        out.push_back(a);
        break;
      }
    }
  }
  return out;
}

// Tells discovery what the instance resolves to now: the latest port and every address a sighting
// holds. Nothing before the first resolution gave a port.
void report(Instance& instance) {
  if (!instance.port) return;
  std::vector<address> addresses = current_addresses(instance);
  if (addresses.empty()) return;
  instance.browse->events->send(ServiceResolved{instance.full_name, *instance.port, std::move(addresses)});
}

// True when the address is new to the instance, not only to this sighting.
bool learn_address(Sighting& s, const address& a) {
  if (std::find(s.addresses.begin(), s.addresses.end(), a) == s.addresses.end()) s.addresses.push_back(a);
  auto& learned = s.instance->learned;
  if (std::find(learned.begin(), learned.end(), a) != learned.end()) return false;
  learned.push_back(a);
  return true;
}

void pump_lookups(Core& core);
bool client_is_up(AvahiClient* client);

// The lookup is over: its resolver goes unless it watches, its slot goes to the next one waiting.
void end_lookup(Sighting& s) {
  Core& core = *s.instance->browse->core;
  if (!s.watching && s.resolver != nullptr) avahi_service_resolver_free(s.resolver);
  if (!s.watching) s.resolver = nullptr;
  leave_lookups(s);
  pump_lookups(core);
}

void on_host_record(AvahiRecordBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*,
                    std::uint16_t, std::uint16_t type, const void* rdata, std::size_t size, AvahiLookupResultFlags,
                    void* userdata) {
  auto& watch = *static_cast<HostWatch*>(userdata);
  if (event == AVAHI_BROWSER_FAILURE) {
    // Looked up anew when a sighting names the host again.
    report_error(*watch.core, avahi_error_text(avahi_record_browser_get_client(browser)));
    if (browser == watch.a_records) watch.a_records = nullptr;
    if (browser == watch.aaaa_records) watch.aaaa_records = nullptr;
    avahi_record_browser_free(browser);
    return;
  }
  auto a = address_from_record(type, rdata, size);
  if (!a) return;
  if (event == AVAHI_BROWSER_NEW) {
    if (std::find(watch.addresses.begin(), watch.addresses.end(), *a) == watch.addresses.end()) {
      watch.addresses.push_back(*a);
    }
    std::set<Instance*> learned;
    for (Sighting* s : watch.sightings) {
      if (learn_address(*s, *a)) learned.insert(s->instance);
    }
    for (Instance* instance : learned) report(*instance);
  } else if (event == AVAHI_BROWSER_REMOVE) {
    std::erase(watch.addresses, *a);
    for (Sighting* s : watch.sightings) std::erase(s->addresses, *a);
  }
}

void browse_host_records(HostWatch& watch, AvahiClient* client) {
  const auto browse = [&](std::uint16_t type) {
    return avahi_record_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, watch.name.c_str(), AVAHI_DNS_CLASS_IN,
                                    type, AvahiLookupFlags(0), on_host_record, &watch);
  };
  if (watch.a_records == nullptr) watch.a_records = browse(AVAHI_DNS_TYPE_A);
  if (watch.aaaa_records == nullptr) watch.aaaa_records = browse(AVAHI_DNS_TYPE_AAAA);
  if (watch.a_records == nullptr || watch.aaaa_records == nullptr) report_error(*watch.core, avahi_error_text(client));
}

// The sighting names `host_name` now: it learns what the host's watch knows and follows it from then on.
// Past the bound of watches it keeps only what its resolver gives.
void follow_host(Sighting& s, const std::string& host_name, AvahiClient* client) {
  Core& core = *s.instance->browse->core;
  if (s.host != nullptr && s.host->name == host_name) return browse_host_records(*s.host, client);
  leave_host(s, true);
  s.host_name = host_name;
  auto it = core.hosts.find(host_name);
  if (it == core.hosts.end()) {
    if (core.hosts.size() >= max_host_watches) return;
    auto watch = std::make_unique<HostWatch>();
    watch->core = &core;
    watch->name = host_name;
    it = core.hosts.emplace(host_name, std::move(watch)).first;
  }
  HostWatch& watch = *it->second;
  watch.sightings.insert(&s);
  s.host = &watch;
  bool learned = false;
  for (const auto& a : watch.addresses) learned = learn_address(s, a) || learned;
  if (learned) report(*s.instance);
  browse_host_records(watch, client);
}

void on_service_resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char* host_name, const AvahiAddress* a,
                         std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata);

void request_lookup(Sighting& s);

void on_retry(AvahiTimeout*, void* userdata) { request_lookup(*static_cast<Sighting*>(userdata)); }

// Tries the sighting's resolution again after a pause that grows with each failure in a row.
void retry_later(Sighting& s) {
  const Core& core = *s.instance->browse->core;
  if (s.retry_timer == nullptr) s.retry_timer = core.api->timeout_new(core.api, nullptr, on_retry, &s);
  if (s.retry_timer == nullptr) return;
  const unsigned doublings = std::min(s.failures, 16u);
  arm(core.api, s.retry_timer, std::min(max_retry_ms, first_retry_ms << (doublings > 0 ? doublings - 1 : 0)));
}

void start_resolver(Sighting& s) {
  Instance& instance = *s.instance;
  Browse& browse = *instance.browse;
  Core& core = *browse.core;
  // A watching resolver already knows the port and its host is followed.
  if (s.resolver != nullptr) return end_lookup(s);
  s.resolver = avahi_service_resolver_new(core.client, s.interface, s.protocol, instance.name.c_str(),
                                          browse.type.c_str(), browse.domain.c_str(), AVAHI_PROTO_UNSPEC,
                                          AvahiLookupFlags(0), on_service_resolved, &s);
  if (s.resolver != nullptr) return;
  report_error(core, avahi_error_text(core.client));
  s.failures++;
  retry_later(s);
  end_lookup(s);
}

// Lets waiting sightings in, oldest first, while slots are free.
void pump_lookups(Core& core) {
  while (core.live_lookups < max_live_lookups && !core.waiting.empty() && client_is_up(core.client)) {
    Sighting& s = *core.waiting.front();
    core.waiting.pop_front();
    s.queued = false;
    s.holds_slot = true;
    core.live_lookups++;
    start_resolver(s);
  }
}

// Looks the sighting up as soon as a slot is free; one that is being looked up or waits already is left.
void request_lookup(Sighting& s) {
  if (s.queued || s.holds_slot) return;
  Core& core = *s.instance->browse->core;
  s.queued = true;
  core.waiting.push_back(&s);
  pump_lookups(core);
}

void on_service_resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char* host_name, const AvahiAddress* a,
                         std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
  auto& s = *static_cast<Sighting*>(userdata);
  Instance& instance = *s.instance;
  if (event == AVAHI_RESOLVER_FAILURE) {
    // Usually a lost or missing answer. Said once until the sighting resolves again.
    std::string why = avahi_error_text(avahi_service_resolver_get_client(resolver));
    avahi_service_resolver_free(resolver);
    s.resolver = nullptr;
    stop_watching(s);
    s.failures++;
    retry_later(s);
    if (s.failures == 1) instance.browse->events->send(ServiceResolveFailed{instance.full_name, std::move(why)});
    if (s.holds_slot) end_lookup(s);
    return;
  }
  if (event != AVAHI_RESOLVER_FOUND) return;
  s.failures = 0;
  instance.port = port;
  if (a != nullptr) {
    if (auto found = address_from_avahi(*a)) learn_address(s, *found);
  }
  AvahiClient* client = avahi_service_resolver_get_client(resolver);
  Core& core = *instance.browse->core;
  if (!s.holds_slot) {
    // A watching resolver saw the service change: a new port is reported at once, a new host followed.
    report(instance);
    if (host_name != nullptr && s.host_name != host_name) follow_host(s, host_name, client);
    return;
  }
  if (!s.watching && core.watchers < max_watchers) {
    s.watching = true;
    core.watchers++;
  }
  if (!s.watching) {
    // Reported, so the resolver has done its part.
    avahi_service_resolver_free(resolver);
    s.resolver = nullptr;
  }
  report(instance);
  // The host's watch learns its other addresses, and those it has later.
  if (host_name != nullptr) follow_host(s, host_name, client);
  end_lookup(s);
}

// ---- browsing ----

void on_service_event(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                      AvahiLookupResultFlags, void* userdata) {
  auto& browse = *static_cast<Browse*>(userdata);
  Core& core = *browse.core;
  if (event == AVAHI_BROWSER_FAILURE) {
    report_error(core, avahi_error_text(avahi_service_browser_get_client(browser)));
    return;
  }
  if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
  // The instance name as announced: not escaped, so the service type is its exact suffix.
  const std::string full_name = std::string(name) + "." + type + "." + domain + ".";
  const auto key = std::make_pair(interface, protocol);
  if (event == AVAHI_BROWSER_NEW) {
    auto& slot = browse.instances[full_name];
    if (!slot) {
      slot = std::make_unique<Instance>();
      slot->browse = &browse;
      slot->name = name;
      slot->full_name = full_name;
    }
    auto& sighting = slot->sightings[key];
    if (sighting) return;
    sighting = std::make_unique<Sighting>();
    sighting->instance = slot.get();
    sighting->interface = interface;
    sighting->protocol = protocol;
    request_lookup(*sighting);
    return;
  }
  auto it = browse.instances.find(full_name);
  if (it == browse.instances.end()) return;
  Instance& instance = *it->second;
  auto s = instance.sightings.find(key);
  if (s == instance.sightings.end()) return;
  drop_sighting(core.api, *s->second, true);
  instance.sightings.erase(s);
  if (!instance.sightings.empty()) return;
  drop_instance(core.api, instance, true);
  browse.instances.erase(it);
  browse.events->send(ServiceRemoved{browse.service_type, full_name});
}

bool client_is_up(AvahiClient* client) {
  if (client == nullptr) return false;
  const AvahiClientState state = avahi_client_get_state(client);
  return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING || state == AVAHI_CLIENT_S_COLLISION;
}

// Starts Avahi's browser for a browse that has none. Returns false with the error when Avahi refuses.
bool start_browser(Core& core, Browse& browse, std::string& error) {
  browse.browser = avahi_service_browser_new(core.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, browse.type.c_str(),
                                             browse.domain.c_str(), AvahiLookupFlags(0), on_service_event, &browse);
  if (browse.browser != nullptr) return true;
  error = avahi_error_text(core.client);
  return false;
}

// ---- the connection to avahi-daemon ----

void connect_client(Core& core);

void on_client_state(AvahiClient* client, AvahiClientState state, void* userdata) {
  auto& core = *static_cast<Core*>(userdata);
  core.client = client;  // also called from inside avahi_client_new, before it returns
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      core.waiting_reported = false;
      for (auto& [type, browse] : core.browses) {
        std::string error;
        if (browse->browser == nullptr && !start_browser(core, *browse, error)) report_error(core, error);
      }
      break;
    case AVAHI_CLIENT_CONNECTING:
      if (!core.waiting_reported) {
        core.waiting_reported = true;
        report_error(core, "avahi-daemon is not running; browsing starts when it is");
      }
      break;
    case AVAHI_CLIENT_FAILURE: {
      // Usually the daemon went away. Its objects died with the connection; the devices found so far
      // stay known, browsing resumes with a new connection.
      report_error(core, avahi_error_text(client));
      for (auto& [type, browse] : core.browses) drop_browse_objects(core.api, *browse, false);
      avahi_client_free(client);
      core.client = nullptr;
      if (!core.stopping) connect_client(core);
      break;
    }
  }
}

void on_reconnect_timer(AvahiTimeout*, void* userdata) {
  auto& core = *static_cast<Core*>(userdata);
  if (core.client == nullptr && !core.stopping) connect_client(core);
}

void connect_client(Core& core) {
  int error = 0;
  AvahiClient* client = avahi_client_new(core.api, AVAHI_CLIENT_NO_FAIL, on_client_state, &core, &error);
  if (client != nullptr) {
    core.client = client;
    return;
  }
  // Not even the system bus answers: try again later.
  core.client = nullptr;
  if (!core.waiting_reported) {
    core.waiting_reported = true;
    report_error(core, std::string("cannot connect to avahi-daemon: ") + avahi_strerror(error));
  }
  arm(core.api, core.reconnect_timer, reconnect_ms);
}

void on_address_check(AvahiTimeout* timer, void* userdata) {
  auto& core = *static_cast<Core*>(userdata);
  std::set<std::string> now = read_host_addresses();
  for (const auto& a : now) {
    if (!core.host_addresses.contains(a)) core.monitor->send(HostAddressAdded{a});
  }
  for (const auto& a : core.host_addresses) {
    if (!now.contains(a)) core.monitor->send(HostAddressRemoved{a});
  }
  core.host_addresses = std::move(now);
  arm(core.api, timer, core.address_interval_ms);
}

// "_qm4200_server._tcp.local." → {"_qm4200_server._tcp", "local"}
std::pair<std::string, std::string> split_service_type(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  const auto first = text.find('.');
  const auto second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
  if (first == std::string::npos) throw ServiceBrowserError("not a service type: " + text);
  if (second == std::string::npos) return {text, "local"};
  return {text.substr(0, second), text.substr(second + 1)};
}

class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

class AvahiServiceBrowserImpl final : public ServiceBrowser {
 public:
  AvahiServiceBrowserImpl() : core_(std::make_shared<Core>()) {
    Core& core = *core_;
    core.poll = avahi_threaded_poll_new();
    if (core.poll == nullptr) throw ServiceBrowserError("cannot create the Avahi event loop");
    core.api = avahi_threaded_poll_get(core.poll);
    core.host_addresses = read_host_addresses();
    core.address_timer = core.api->timeout_new(core.api, nullptr, on_address_check, &core);
    core.reconnect_timer = core.api->timeout_new(core.api, nullptr, on_reconnect_timer, &core);
    core.error_timer = core.api->timeout_new(core.api, nullptr, on_error_summary, &core);
    if (core.address_timer == nullptr || core.reconnect_timer == nullptr || core.error_timer == nullptr) {
      throw ServiceBrowserError("cannot create the Avahi timers");
    }
    arm(core.api, core.address_timer, core.address_interval_ms);
    connect_client(core);
    if (avahi_threaded_poll_start(core.poll) < 0) throw ServiceBrowserError("cannot start the Avahi event loop");
  }

  ~AvahiServiceBrowserImpl() override = default;

  void set_address_check_interval(std::chrono::milliseconds interval) override {
    PollLock lock(core_->poll);
    core_->address_interval_ms =
        static_cast<unsigned>(std::clamp<std::chrono::milliseconds::rep>(interval.count(), 1, 24 * 3600 * 1000));
    arm(core_->api, core_->address_timer, core_->address_interval_ms);
  }

  std::shared_ptr<EventChannel<BrowseEvent>> browse(const std::string& service_type) override {
    auto [type, domain] = split_service_type(service_type);
    PollLock lock(core_->poll);
    if (core_->stopping) throw ServiceBrowserError("the mDNS browser is shut down");
    remove_browse(service_type);
    auto browse = std::make_unique<Browse>();
    browse->core = core_.get();
    browse->service_type = service_type;
    browse->type = type;
    browse->domain = domain;
    browse->events = std::make_shared<EventChannel<BrowseEvent>>();
    std::string error;
    if (client_is_up(core_->client) && !start_browser(*core_, *browse, error)) throw ServiceBrowserError(error);
    auto events = browse->events;
    core_->browses[service_type] = std::move(browse);
    return events;
  }

  std::shared_ptr<EventChannel<DaemonEvent>> monitor() override { return core_->monitor; }

  void stop_browse(const std::string& service_type) override {
    PollLock lock(core_->poll);
    if (core_->stopping) throw ServiceBrowserError("the mDNS browser is shut down");
    if (!remove_browse(service_type)) throw ServiceBrowserError("not browsing " + service_type);
  }

  void shutdown() override {
    {
      PollLock lock(core_->poll);
      if (core_->stopping) return;
      core_->stopping = true;
      core_->monitor->close();
      for (auto& [type, browse] : core_->browses) browse->events->close();
    }
    // Stopping the poll joins its thread: done aside, so the caller never waits.
    std::thread([core = core_] { avahi_threaded_poll_stop(core->poll); }).detach();
  }

 private:
  bool remove_browse(const std::string& service_type) {
    auto it = core_->browses.find(service_type);
    if (it == core_->browses.end()) return false;
    drop_browse_objects(core_->api, *it->second, core_->client != nullptr);
    it->second->events->close();
    core_->browses.erase(it);
    return true;
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<ServiceBrowser> make_avahi_service_browser() { return std::make_unique<AvahiServiceBrowserImpl>(); }

}  // namespace qm
