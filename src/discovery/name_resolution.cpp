/*
 * Turns a device name from a page into the addresses a device could have. The text must pass a
 * host-name syntax check before anything is looked up. The answer is filtered by usable_addresses,
 * and every address that is_off_lan_address refuses is logged, with each distinct line logged once
 * per name. register_discovery_commands offers this as an asynchronous command that looks names up
 * through lookup_host with device_name_cut_off and reads this machine's addresses again on every
 * call.
 */
#include "name_resolution.hpp"

#include <map>
#include <mutex>
#include <regex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "name_lookup.hpp"

namespace qm {
namespace {

// Dot-separated labels of letters, digits and inner hyphens, the last not numeric: a name, never an
// address literal.
bool is_dns_host_name(const std::string& name) {
  // Each label is 1 to 63 characters and starts and ends with a letter or digit, so the empty
  // label in "a..local" or ".local" and the leading hyphen in "-a.local" fail here.
  static const std::regex label("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?");
  static const std::regex numeric("[0-9]+|0[xX][0-9A-Fa-f]*");
  // 253 characters is the longest text a DNS name can have.
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  std::string last;
  while (true) {
    const auto dot = name.find('.', start);
    // A trailing dot leaves an empty last label, so "host.local." is refused.
    last = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!std::regex_match(last, label)) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return !std::regex_match(last, numeric);
}

std::string joined(const std::vector<boost::asio::ip::address>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += ", ";
    out += a.to_string();
  }
  return out;
}

// The pages ask again for a device that stays away, every second: a name's answer is said when it
// changes, not at every ask.
void log_once(const std::string& name, std::string line) {
  static std::mutex mutex;
  static std::map<std::string, std::string> said;
  constexpr std::size_t max_names = 1024;
  std::lock_guard lock(mutex);
  // Past 1024 names the whole map is dropped instead of evicting one entry, so a name already
  // logged may be logged once more.
  if (said.size() >= max_names) said.clear();
  auto& last = said[name];
  // An unchanged answer for the same name is not logged again, however often the name is asked.
  if (last == line) return;
  log_warn("{}", line);
  last = std::move(line);
}

}  // namespace

std::vector<std::string> resolve_device_name(const std::string& name, const HostLookup& lookup,
                                             const HostAddresses& host) {
  if (!is_dns_host_name(name)) return {};
  const std::vector<boost::asio::ip::address> found = lookup(name);
  std::vector<std::string> usable = usable_addresses(found, host);
  std::vector<boost::asio::ip::address> left_out;
  for (const auto& a : found) {
    if (is_off_lan_address(a, host)) left_out.push_back(a);
  }
  // Only an answer with something left out is logged; a fully usable answer or an empty one stays
  // silent.
  if (!left_out.empty()) {
    log_once(name,
             fmt::format("Resolved {}: {} (left out, not on the local network: {})", name,
                         usable.empty() ? "no usable address" : "usable " + fmt::format("{}", fmt::join(usable, ", ")),
                         joined(left_out)));
  }
  return usable;
}

void register_discovery_commands(CommandTable& table) {
  table.add("resolve_device_name", CommandKind::Asynchronous, [](CommandContext& c) {
    const std::string name = c.args.text("name");
    const auto lookup = [](const std::string& n) {
      // The deadline is taken when this lookup starts, so every command call gets its own full
      // cut-off.
      return lookup_host(n, std::chrono::steady_clock::now() + device_name_cut_off);
    };
    return json(resolve_device_name(name, lookup, read_host_addresses()));
  });
}

}  // namespace qm
