/*
 * Drives a relay board over a line protocol. Each command is written with a LF, and the echoed
 * line is read and discarded. Relay commands must then be answered by the line "OK". Lines are
 * assembled in pending_ from reads bounded by the reply time-out. A failed transaction sets
 * out_of_step_, and the next one first drains the port until it stays quiet, so leftover lines of
 * the failed exchange are not read as its answer.
 */
#include "relay_board/client.hpp"

#include <array>

#include "relay_board/error.hpp"
#include "serial_line/port_io.hpp"
#include "serial_line/text.hpp"

namespace relay_board {
namespace {

using Clock = std::chrono::steady_clock;

std::string relay_command(unsigned relay, bool closed) {
  if (relay > highest_relay) throw RelayBoardError::relay_index_out_of_range(highest_relay, relay);
  // "r7 1" for closed and "r7 0" for open. An index above highest_relay throws before anything is
  // written.
  return "r" + std::to_string(relay) + (closed ? " 1" : " 0");
}

}  // namespace

RelayBoardClient::RelayBoardClient(boost::asio::serial_port port, RelayBoardTimings timings)
    : port_(std::move(port)), timings_(timings) {
  try {
    serial_line::make_non_blocking(port_);
  } catch (const std::system_error& e) {
    throw RelayBoardError::io("open serial port", e);
  }
}

std::unique_ptr<RelayBoardClient> RelayBoardClient::connect(boost::asio::serial_port port, RelayBoardTimings timings) {
  // The constructor is private, hence new rather than std::make_unique.
  std::unique_ptr<RelayBoardClient> client(new RelayBoardClient(std::move(port), timings));
  client->relay_write_command("id");
  const std::string line = client->relay_read_line("id");
  // Only the prefix must match; anything after it in the line is accepted.
  if (line.compare(0, identity_prefix.size(), identity_prefix) != 0) {
    throw RelayBoardError::unexpected_identity(line);
  }
  return client;
}

std::string RelayBoardClient::relay_read_line(std::string_view command) {
  const auto deadline = Clock::now() + timings_.reply_timeout;
  std::array<std::uint8_t, 64> buffer{};
  while (true) {
    // A line already buffered is returned before any read. "OK\r\n" gives "OK".
    if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    const auto now = Clock::now();
    std::size_t n = 0;
    // Once the deadline has passed no read is tried, so n stays 0 and the time-out fires.
    if (now < deadline) {
      try {
        // Rounds the remaining time up, so 0.4 ms left waits 1 ms rather than 0.
        n = serial_line::read_within(port_, buffer, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      } catch (const std::system_error& e) {
        throw RelayBoardError::io("read response", e);
      }
    }
    if (n == 0 && Clock::now() >= deadline) {
      // Bytes received without a LF go into the error text and are dropped from the buffer.
      std::string partial = std::move(pending_);
      pending_.clear();
      throw RelayBoardError::timeout(command, partial, timings_.reply_timeout);
    }
    serial_line::append_utf8_lossy(pending_, std::span(buffer).first(n));
  }
}

void RelayBoardClient::relay_write_command(std::string_view command) {
  std::string line(command);
  line += '\n';
  try {
    serial_line::write_all(port_, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()},
                           timings_.write_timeout);
  } catch (const std::system_error& e) {
    throw RelayBoardError::io("write command", e);
  }
  // The echo is consumed here whatever it says. A time-out on it throws like any other read.
  relay_read_line(command);
}

void RelayBoardClient::discard_stale_input() {
  pending_.clear();
  const auto limit = Clock::now() + timings_.reply_timeout;
  std::array<std::uint8_t, 64> buffer{};
  try {
    // Returns at the first read of resync_quiet that yields nothing. A board that keeps talking is
    // cut off after reply_timeout in total.
    while (Clock::now() < limit) {
      if (serial_line::read_within(port_, buffer, timings_.resync_quiet) == 0) return;
    }
  } catch (const std::system_error&) {
    // The exchange itself reports a broken port.
  }
}

void RelayBoardClient::relay_transact(std::string_view command) {
  if (out_of_step_) {
    discard_stale_input();
    out_of_step_ = false;
  }
  try {
    relay_write_command(command);
    const std::string answer = relay_read_line(command);
    if (serial_line::trim(answer) != "OK") throw RelayBoardError::unexpected_response(command, answer);
  } catch (const RelayBoardError&) {
    // Any failure inside the exchange, time-outs and I/O errors included, marks the next exchange
    // to resync. An out-of-range index throws in relay_command before relay_transact runs, so it
    // leaves the flag alone.
    out_of_step_ = true;
    throw;
  }
}

void RelayBoardClient::open(unsigned relay) { relay_transact(relay_command(relay, false)); }

void RelayBoardClient::close(unsigned relay) { relay_transact(relay_command(relay, true)); }

void RelayBoardClient::set(unsigned relay, bool closed) { relay_transact(relay_command(relay, closed)); }

void RelayBoardClient::open_all() {
  // The exception from a failed open propagates out of the loop, so later relays stay untouched.
  for (unsigned relay = 0; relay <= highest_relay; ++relay) open(relay);
}

}  // namespace relay_board
