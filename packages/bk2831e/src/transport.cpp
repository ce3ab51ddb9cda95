#include "bk2831e/transport.hpp"

#include <array>
#include <thread>

#include "bk2831e/error.hpp"
#include "bk2831e/parsing.hpp"
#include "serial_line/port_io.hpp"
#include "serial_line/text.hpp"

namespace bk2831e {
namespace {

constexpr std::string_view sync_query = "*IDN?";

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
  return read_scpi_line(command, Clock::now() + timings_.line_timeout);
}

std::string ScpiTransport::read_scpi_line(std::string_view command, Clock::time_point deadline) {
  if (auto line = take_line_by(deadline)) return std::move(*line);
  std::string taken = std::move(pending_);
  pending_.clear();
  throw Bk2831eError::timeout(command, taken, timings_.line_timeout);
}

std::optional<std::string> ScpiTransport::take_line_by(Clock::time_point deadline) {
  std::array<std::uint8_t, 256> buffer{};
  while (true) {
    if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
      std::string line(serial_line::trim(std::string_view(pending_).substr(0, lf)));
      pending_.erase(0, lf + 1);
      return line;
    }
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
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

// The meter answers its input in order, so once the answer to a query sent now has come, nothing
// older can follow it. The identity is the one answer known in advance.
void ScpiTransport::write_sync_query() {
  discard_stale_input();
  if (!identity_.empty()) write_scpi_command(sync_query);
}

// Skips the stale lines up to the identity, or up to the echo of the identity query and the line after
// it, the identity itself even when garbled. The identity has one line time-out to come; when it does
// not, the error is the command's, the one the caller asked for.
void ScpiTransport::await_sync_reply(std::string_view command) {
  if (!identity_.empty()) {
    const auto deadline = Clock::now() + timings_.line_timeout;
    auto next_line = [&] {
      if (auto line = take_line_by(deadline)) return std::move(*line);
      std::string taken = std::move(pending_);
      pending_.clear();
      throw Bk2831eError::resync_unanswered(command, taken, timings_.line_timeout);
    };
    while (true) {
      const std::string line = next_line();
      if (line == identity_) break;
      if (classify_echo(sync_query, line) == EchoMatch::Full) {
        next_line();
        break;
      }
    }
    settle_ = Settle{Clock::now(), timings_.query_settle};
  }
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
  // The line feed must reach the meter: purging the output now could discard it before it has left.
  try {
    serial_line::drain_output(port_);
    serial_line::purge(port_, serial_line::Queue::Input);
  } catch (const std::system_error&) {
  }
  discard_stale_input();
  settle_.reset();
  out_of_step_ = false;
}

namespace {

Bk2831eError write_failed(std::string_view command, int attempt, const Bk2831eError& error) {
  return Bk2831eError::protocol(command, "write failed on attempt " + std::to_string(attempt) + ": " + error.what());
}

}  // namespace

// A meter that held an unfinished line when the opening line feed ended it answers that line too, and
// its answer may come only now, ahead of the identity query's echo. So a reply that came without echo
// is taken only once no echo follows it soon after; a meter that does not echo sends nothing more.
std::string ScpiTransport::identify() {
  std::lock_guard lock(mutex_);
  Reply reply = query(sync_query);
  if (!reply.echoed) {
    while (auto line = take_line_by(Clock::now() + timings_.drain_quiet)) {
      if (classify_echo(sync_query, *line) == EchoMatch::Full) {
        reply.text = read_scpi_line(sync_query);
        settle_ = Settle{Clock::now(), timings_.query_settle};
        break;
      }
      reply.text = std::move(*line);
    }
  }
  identity_ = reply.text;
  return reply.text;
}

std::string ScpiTransport::query_with_retries(std::string_view command) {
  std::lock_guard lock(mutex_);
  return query(command).text;
}

ScpiTransport::Reply ScpiTransport::query(std::string_view command) {
  if (out_of_step_) {
    try {
      write_sync_query();
    } catch (const Bk2831eError& e) {
      throw write_failed(command, 0, e);
    }
    await_sync_reply(command);
  }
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
      throw write_failed(command, attempt, e);
    }
    Reply reply;
    try {
      std::string line = read_scpi_line(command);
      switch (classify_echo(command, line)) {
        case EchoMatch::Full: reply = {read_scpi_line(command), true}; break;
        case EchoMatch::None: reply = {std::move(line), false}; break;
        case EchoMatch::Partial:
          last_error =
              Bk2831eError::protocol(command, "partial echo on attempt " + std::to_string(attempt) + ": " +
                                                  serial_line::quote(line, serial_line::NulEscape::Backslash0));
          continue;
      }
    } catch (const Bk2831eError& e) {
      last_error = e;
      continue;
    }
    settle_ = Settle{Clock::now(), timings_.query_settle};
    // The reply may have been the late answer to an earlier attempt, and this attempt's own answer may
    // still come.
    if (attempt > 0) out_of_step_ = true;
    return reply;
  }
  out_of_step_ = true;
  throw *last_error;
}

void ScpiTransport::send_setting(std::string_view command, std::chrono::milliseconds settle_pause) {
  std::lock_guard lock(mutex_);
  if (out_of_step_) {
    write_sync_query();
    await_sync_reply(command);
  }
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
