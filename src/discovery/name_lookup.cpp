/*
 * Runs getaddrinfo on a detached thread for each lookup and waits for it only until the caller's
 * deadline. The caller and the thread share a Lookup through a shared_ptr, so whichever of them
 * finishes last frees it. A thread that outlives its deadline still stores its result there, and
 * nobody reads it. A global counter caps the threads in flight, and each thread lowers it only
 * after storing its result.
 */
#include "name_lookup.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm {
namespace {

using boost::asio::ip::address;

// Lookups past their deadline keep running until the resolver gives up; past this many in flight, a
// lookup fails instead of starting one more thread.
constexpr int max_lookups_in_flight = 32;
// Counts running threads, not waiting callers: a lookup whose caller has given up still counts
// until getaddrinfo returns.
std::atomic<int> lookups_in_flight{0};

struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::vector<address> addresses;
};

// Keeps only IPv4 and IPv6 entries, in the resolver's order, dropping repeats. The SOCK_STREAM
// hint keeps the resolver from listing one address once per socket type.
std::vector<address> getaddrinfo_addresses(const std::string& host) {
  std::vector<address> found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // On failure no list was handed out, so there is nothing to free.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
  for (addrinfo* it = list; it != nullptr; it = it->ai_next) {
    address a;
    // The length check comes before the cast, so sin_addr is read only from a buffer large enough
    // to hold it.
    if (it->ai_family == AF_INET && it->ai_addrlen >= sizeof(sockaddr_in)) {
      boost::asio::ip::address_v4::bytes_type bytes{};
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr, bytes.size());
      a = boost::asio::ip::address_v4(bytes);
    } else if (it->ai_family == AF_INET6 && it->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
      boost::asio::ip::address_v6::bytes_type bytes{};
      std::memcpy(bytes.data(), &sa->sin6_addr, bytes.size());
      a = boost::asio::ip::address_v6(bytes, sa->sin6_scope_id);
    } else {
      continue;
    }
    if (std::find(found.begin(), found.end(), a) == found.end()) found.push_back(a);
  }
  freeaddrinfo(list);
  return found;
}

}  // namespace

std::vector<address> lookup_host(const std::string& host, std::chrono::steady_clock::time_point deadline) {
  // fetch_add returns the count before this lookup. With 32 already in flight, the 33rd lookup
  // sees 32, undoes its own increment and returns empty.
  if (lookups_in_flight.fetch_add(1) >= max_lookups_in_flight) {
    lookups_in_flight.fetch_sub(1);
    return {};
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    // The thread holds its own copies of host and of the shared Lookup, so it never touches this
    // stack frame after the caller has timed out.
    std::thread([lookup, host] {
      std::vector<address> found = getaddrinfo_addresses(host);
      {
        std::lock_guard lock(lookup->mutex);
        lookup->addresses = std::move(found);
        lookup->done = true;
      }
      lookup->finished.notify_all();
      lookups_in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    lookups_in_flight.fetch_sub(1);
    return {};
  }
  std::unique_lock lock(lookup->mutex);
  // With a predicate, wait_until returns false only if done is still false at the deadline; the
  // late result then lands in a Lookup that nothing reads.
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) return {};
  return std::move(lookup->addresses);
}

}  // namespace qm
