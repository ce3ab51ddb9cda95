#pragma once
// The SCPI line transport over one serial port: settle pauses between exchanges, echo recognition,
// draining of stale input and retries.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/serial_port.hpp>

#include "serial_line/exclusive_use.hpp"

namespace bk2831e {

// The dialogue's waits. The defaults are the meter's; tests shorten them.
struct ScpiTimings {
  std::chrono::milliseconds line_timeout{2000};        // longest wait for one whole reply line
  std::chrono::milliseconds first_retry_pause{1000};   // before attempt 1 of a query
  std::chrono::milliseconds second_retry_pause{2000};  // before attempt 2
  std::chrono::milliseconds drain_quiet{10};           // a drain ends after this long without input
  std::chrono::milliseconds query_settle{5};           // after a query, before the next write
  std::chrono::milliseconds setting_settle{300};       // after most settings
  std::chrono::milliseconds range_settle{1500};        // after a current range setting
  std::chrono::milliseconds underflow_pause{100};      // between fetches answered by the underflow text
  std::chrono::milliseconds write_timeout{3000};
};

class ScpiTransport {
 public:
  ScpiTransport(boost::asio::serial_port port, ScpiTimings timings);

  const ScpiTimings& timings() const { return timings_; }

  // The opening steps at connection: a lone line feed, sent out in full, then the input discarded and
  // drained.
  // Failures are ignored.
  void open();

  // Writes the command and returns its (trimmed) reply, up to three attempts. Throws Bk2831eError.
  std::string query_with_retries(std::string_view command);

  // Asks the meter's identity ("*IDN?", with retries) and keeps it: after an exchange that went out of
  // step, the identity query brings the line back in step, since its answer is known.
  std::string identify();

  // Writes the command and takes one line, its echo. Throws Bk2831eError; no retry.
  void send_setting(std::string_view command, std::chrono::milliseconds settle_pause);

  // The exchange has gone out of step with the meter (for example its reply did not parse): the next
  // exchange first discards the stale input and brings the line back in step.
  void mark_out_of_step();

 private:
  using Clock = std::chrono::steady_clock;
  struct Settle {
    Clock::time_point moment;
    std::chrono::milliseconds pause;
  };
  struct Reply {
    std::string text;
    bool echoed = false;  // the reply followed the command's echo
  };

  void write_scpi_command(std::string_view command);
  std::string read_scpi_line(std::string_view command);
  std::string read_scpi_line(std::string_view command, Clock::time_point deadline);
  // The next complete line, or nothing once the deadline has passed (the pending input stays).
  std::optional<std::string> take_line_by(Clock::time_point deadline);
  Reply query(std::string_view command);  // query_with_retries under the lock already held
  void drain_input();
  void discard_stale_input();
  void write_sync_query();
  void await_sync_reply(std::string_view command);  // the command the resync is made for

  std::mutex mutex_;
  boost::asio::serial_port port_;
  serial_line::ExclusiveUse exclusive_use_{port_};  // after the port: ended before it closes
  ScpiTimings timings_;
  std::string pending_;
  std::optional<Settle> settle_;
  // Set after an exchange that failed, or whose reply came on a retry: answers to earlier writes may
  // still be on their way, and the next one might be taken for the reply to the next request.
  bool out_of_step_ = false;
  std::string identity_;  // the meter's answer to "*IDN?", once known
};

}  // namespace bk2831e
