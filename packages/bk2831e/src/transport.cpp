#include "bk2831e/transport.hpp"

#include <array>
#include <thread>

#include "bk2831e/error.hpp"
#include "bk2831e/parsing.hpp"
#include "serial_line/port_io.hpp"
#include "serial_line/text.hpp"

namespace bk2831e {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

ScpiTransport::ScpiTransport(boost::asio::serial_port port, ScpiTimings timings)
    : port_(std::move(port)), timings_(timings) {
  try {
    serial_line::make_non_blocking(port_);
  } catch (const std::system_error& e) {
    throw Bk2831eError::io(e);
  }
}

void ScpiTransport::write_scpi_command(std::string_view command) {
  if (settle_) {
    const auto until = settle_->moment + settle_->pause;
    if (Clock::now() < until) std::this_thread::sleep_until(until);
  }
  std::string line(command);
  line += '\n';
  try {
    serial_line::write_all(port_, as_bytes(line), timings_.write_timeout);
  } catch (const std::system_error& e) {
    throw Bk2831eError::io(e);
  }
}

std::string ScpiTransport::read_scpi_line(std::string_view command) {
  const auto deadline = Clock::now() + timings_.line_timeout;
  std::array<std::uint8_t, 256> buffer{};
  while (true) {
    if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
      std::string line(serial_line::trim(std::string_view(pending_).substr(0, lf)));
      pending_.erase(0, lf + 1);
      return line;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      std::string taken = std::move(pending_);
      pending_.clear();
      throw Bk2831eError::timeout(command, taken, timings_.line_timeout);
    }
    std::size_t n = 0;
    try {
      n = serial_line::read_within(port_, buffer, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    } catch (const std::system_error& e) {
      throw Bk2831eError::io(e);
    }
    serial_line::append_utf8_lossy(pending_, std::span(buffer).first(n));
  }
}

void ScpiTransport::drain_input() {
  // A meter that never falls quiet must not hold the line for ever: the drain gives up after one line
  // time-out.
  const auto limit = Clock::now() + timings_.line_timeout;
  std::array<std::uint8_t, 4096> buffer{};
  try {
    while (Clock::now() < limit) {
      if (serial_line::read_within(port_, buffer, timings_.drain_quiet) == 0) return;
    }
  } catch (const std::system_error&) {
    // The next read reports a broken port.
  }
}

void ScpiTransport::discard_stale_input() {
  pending_.clear();
  drain_input();
}

void ScpiTransport::resync_if_out_of_step() {
  if (!out_of_step_) return;
  discard_stale_input();
  out_of_step_ = false;
}

void ScpiTransport::mark_out_of_step() {
  std::lock_guard lock(mutex_);
  out_of_step_ = true;
}

void ScpiTransport::open() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  try {
    write_scpi_command("");
  } catch (const Bk2831eError&) {
  }
  try {
    serial_line::purge(port_, serial_line::Queue::Both);
    serial_line::purge(port_, serial_line::Queue::Input);
  } catch (const std::system_error&) {
  }
  discard_stale_input();
  settle_.reset();
  out_of_step_ = false;
}

std::string ScpiTransport::query_with_retries(std::string_view command) {
  std::lock_guard lock(mutex_);
  resync_if_out_of_step();
  std::optional<Bk2831eError> last_error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      discard_stale_input();
      std::this_thread::sleep_for(attempt == 1 ? timings_.first_retry_pause : timings_.second_retry_pause);
      // A late reply to the failed attempt may have come during the pause; it must not be taken as the
      // answer to this one.
      discard_stale_input();
    }
    try {
      write_scpi_command(command);
    } catch (const Bk2831eError& e) {
      out_of_step_ = true;
      throw Bk2831eError::protocol(command, "write failed on attempt " + std::to_string(attempt) + ": " + e.what());
    }
    std::string reply;
    try {
      std::string line = read_scpi_line(command);
      switch (classify_echo(command, line)) {
        case EchoMatch::Full: reply = read_scpi_line(command); break;
        case EchoMatch::None: reply = std::move(line); break;
        case EchoMatch::Partial:
          last_error = Bk2831eError::protocol(
              command, "partial echo on attempt " + std::to_string(attempt) + ": " +
                           serial_line::quote(line, serial_line::NulEscape::Backslash0));
          continue;
      }
    } catch (const Bk2831eError& e) {
      last_error = e;
      continue;
    }
    settle_ = Settle{Clock::now(), timings_.query_settle};
    return reply;
  }
  out_of_step_ = true;
  throw *last_error;
}

void ScpiTransport::send_setting(std::string_view command, std::chrono::milliseconds settle_pause) {
  std::lock_guard lock(mutex_);
  resync_if_out_of_step();
  try {
    write_scpi_command(command);
    read_scpi_line(command);
  } catch (const Bk2831eError&) {
    out_of_step_ = true;
    throw;
  }
  settle_ = Settle{Clock::now(), settle_pause};
}

}  // namespace bk2831e
