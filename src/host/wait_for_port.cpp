/*
 * Probes a TCP port with non-blocking connects, and waits for it by repeating the probe.
 * try_connect turns the host into endpoints, either a literal address or the resolver's results,
 * and tries them in order until one connects or the one shared deadline passes. wait_for_port
 * calls try_connect again and again, each attempt cut off after one interval and followed by a
 * pause of the same length. It reads time and pauses through a WaitClock, so a test can step the
 * time. register_port_wait_commands offers the wait as an asynchronous command.
 */
#include "wait_for_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/router.hpp"
#include "discovery/name_lookup.hpp"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

// sockaddr_storage fits any address family; length says how many of its bytes connect reads.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// now + ms, saturating instead of overflowing for deadlines far in the future.
Clock::time_point after(Clock::time_point now, std::uint64_t ms) {
  using std::chrono::duration_cast;
  // room is the number of whole milliseconds left before the clock's maximum. A timeout of
  // UINT64_MAX exceeds it and gives time_point::max, where adding it would wrap into the past.
  const auto room = duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

int poll_timeout_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounds up, so 0.3 ms left becomes a 1 ms poll and not an immediate 0. The clamp keeps a far
  // deadline within poll's int argument.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

std::optional<Endpoint> literal_endpoint(const std::string& host, std::uint16_t port) {
  Endpoint e;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    auto& sa = reinterpret_cast<sockaddr_in&>(e.address);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = v4;
    e.length = sizeof(sockaddr_in);
    return e;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    auto& sa = reinterpret_cast<sockaddr_in6&>(e.address);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = v6;
    e.length = sizeof(sockaddr_in6);
    return e;
  }
  return std::nullopt;
}

// The system resolver's addresses for `host`, with the port; a lookup past the deadline is dropped.
std::vector<Endpoint> resolve_before(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  std::vector<Endpoint> out;
  for (const auto& a : lookup_host(host, deadline)) {
    const boost::asio::ip::tcp::endpoint endpoint(a, port);
    Endpoint e;
    // The asio endpoint adds the port to each address; its raw socket address bytes are copied
    // into the storage.
    std::memcpy(&e.address, endpoint.data(), endpoint.size());
    e.length = static_cast<socklen_t>(endpoint.size());
    out.push_back(e);
  }
  return out;
}

bool connect_before(const Endpoint& endpoint, Clock::time_point deadline) {
  const int fd = ::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  // A loopback connect can finish at once. Otherwise EINPROGRESS means the outcome is known when
  // the socket becomes writable.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    do {
      // After a signal, poll starts again with the time left recomputed, so the deadline stays the
      // same.
      ready = ::poll(&p, 1, poll_timeout_until(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
      int error = 0;
      socklen_t length = sizeof(error);
      // Writable does not mean connected: SO_ERROR holds the outcome, for example a refusal from a
      // port that is bound but not listening.
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

bool try_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds cut_off) {
  // A negative cut-off counts as 0, and the one deadline covers the name lookup and every connect.
  const auto deadline = after(Clock::now(), static_cast<std::uint64_t>(std::max<std::int64_t>(cut_off.count(), 0)));
  std::vector<Endpoint> endpoints;
  if (auto literal = literal_endpoint(host, port)) {
    endpoints.push_back(*literal);
  } else {
    endpoints = resolve_before(host, port, deadline);
  }
  for (const auto& endpoint : endpoints) {
    if (connect_before(endpoint, deadline)) return true;
    // Once the time is up, no further endpoint is tried.
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

bool wait_for_port(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms, std::uint64_t interval_ms,
                   WaitClock& clock) {
  // An interval of 0 becomes 1 ms, so every pause moves the clock on.
  const std::uint64_t interval = std::max<std::uint64_t>(interval_ms, 1);
  // The min keeps the count within int64 before the cast.
  const auto pause = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(interval, std::numeric_limits<std::int64_t>::max() / 2)));
  const auto deadline = after(clock.now(), timeout_ms);
  while (true) {
    // The attempt comes before the deadline check, so a timeout of 0 still tries once. With a
    // timeout of 250 and an interval of 100, attempts come at 0, 100, 200 and 300 ms, and the
    // fourth ends the wait.
    if (try_connect(host, port, pause)) return true;
    if (clock.now() >= deadline) return false;
    clock.pause(pause);
  }
}

bool wait_for_port(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms, std::uint64_t interval_ms) {
  // Real time: the steady clock, and a blocking sleep on the calling thread.
  struct SteadyClock final : WaitClock {
    Clock::time_point now() override { return Clock::now(); }
    void pause(std::chrono::milliseconds length) override { std::this_thread::sleep_for(length); }
  } clock;
  return wait_for_port(host, port, timeout_ms, interval_ms, clock);
}

void register_port_wait_commands(CommandTable& table) {
  // Asynchronous because the call can block for the whole timeout and one more attempt; a missing
  // argument rejects the call.
  table.add("wait_for_port", CommandKind::Asynchronous, [](CommandContext& c) {
    const std::string host = c.args.text("host");
    const std::uint16_t port = c.args.u16("port");
    const std::uint64_t timeout_ms = c.args.u64("timeoutMs");
    const std::uint64_t interval_ms = c.args.u64("intervalMs");
    return json(wait_for_port(host, port, timeout_ms, interval_ms));
  });
}

}  // namespace qm
