#pragma once
// Waiting until a TCP port accepts connections, e.g. the SSH port of a container just started.
#include <chrono>
#include <cstdint>
#include <string>

namespace qm {

class CommandTable;

// Tries to connect to (host, port) within `cut_off`, the name lookup included. A host that reads as
// an IPv4 or IPv6 address is used as it is, anything else goes to the system resolver. Closes a
// connection at once; nothing is sent.
bool try_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds cut_off);

// Attempts, each cut off after one interval and followed by a pause of one interval, until one
// connects (true) or an attempt fails at or after the deadline, timeout_ms from now (false). The first
// attempt is always made. An interval of 0 counts as 1 ms.
bool wait_for_port(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms, std::uint64_t interval_ms);

// The time a wait reads its deadline from and the pauses between its attempts. The wait above uses
// the steady clock and real sleeps; a test passes its own to see which pauses were asked for.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void pause(std::chrono::milliseconds length) = 0;
};

bool wait_for_port(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms, std::uint64_t interval_ms,
                   WaitClock& clock);

// The asynchronous command wait_for_port {host, port, timeoutMs, intervalMs} -> boolean.
void register_port_wait_commands(CommandTable& table);

}  // namespace qm
