/*
 * Runs Modbus RTU transactions for one slave over a non-blocking serial port. Each public
 * operation takes the mutex, builds a five-byte PDU and calls transaction_locked. That call
 * resyncs first if an earlier exchange timed out, exchanges the framed request for a reply and
 * strips the address and CRC, leaving the caller to check the PDU for its function code. exchange
 * purges the port before each write and collects bytes until a completion test passes or the
 * response time-out ends. out_of_step_ carries state between calls: exchange sets it on a time-out
 * and resync clears it.
 */
#include "hm310p/modbus.hpp"

#include <algorithm>
#include <array>

#include "hm310p/error.hpp"
#include "hm310p/rtu.hpp"
#include "serial_line/port_io.hpp"

namespace hm310p {
namespace {

using Clock = std::chrono::steady_clock;

// The function code, then two big-endian words: FC03 at 0x0003 for 3 registers gives 03 00 03 00
// 03.
std::array<std::uint8_t, 5> request_pdu(std::uint8_t function, std::uint16_t a, std::uint16_t b) {
  return {function, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a & 0xFF),
          static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b & 0xFF)};
}

}  // namespace

ModbusRtuTransport::ModbusRtuTransport(boost::asio::serial_port port, std::uint8_t slave, ModbusTimings timings)
    : port_(std::move(port)), slave_(slave), timings_(timings) {
  try {
    serial_line::make_non_blocking(port_);
  } catch (const std::system_error& e) {
    throw Hm310pError::io("discard serial buffers", e);
  }
}

void ModbusRtuTransport::purge() {
  try {
    serial_line::purge(port_, serial_line::Queue::Both);
  } catch (const std::system_error& e) {
    throw Hm310pError::io("discard serial buffers", e);
  }
}

std::vector<std::uint8_t> ModbusRtuTransport::rtu_transaction(std::span<const std::uint8_t> request) {
  // The register operations take the same mutex themselves and call transaction_locked directly,
  // so the lock is taken only once per transaction.
  std::lock_guard lock(mutex_);
  return transaction_locked(request);
}

namespace {

// Somewhere in what was collected, the answer of `slave` to a read of `count` registers.
bool holds_read_answer(std::span<const std::uint8_t> collected, std::uint8_t slave, std::uint16_t count) {
  // A read answer is address, 0x03, byte count, 2 × count data bytes and 2 CRC bytes: count 3
  // gives 11 bytes.
  const std::size_t length = 2u * count + 5;
  // Every offset is tried, because the late answer to the timed-out request may arrive before the
  // sync answer.
  for (std::size_t i = 0; i + length <= collected.size(); ++i) {
    if (collected[i] == slave && collected[i + 1] == 0x03 && collected[i + 2] == 2u * count &&
        has_valid_crc(collected.subspan(i, length))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ModbusRtuTransport::set_sync_read(std::uint16_t address, std::uint16_t count) {
  std::lock_guard lock(mutex_);
  sync_read_ = SyncRead{address, count};
}

std::vector<std::uint8_t> ModbusRtuTransport::exchange(
    std::span<const std::uint8_t> request, const std::function<bool(std::span<const std::uint8_t>)>& complete) {
  const std::vector<std::uint8_t> frame = build_rtu_frame(slave_, request);
  // Purging right before the write drops stray bytes already received, so collection starts from
  // an empty buffer.
  purge();
  try {
    serial_line::write_all(port_, frame, timings_.write_timeout);
  } catch (const std::system_error& e) {
    throw Hm310pError::io("write serial frame", e);
  }
  // One deadline covers the whole reply, not each single read.
  const auto deadline = Clock::now() + timings_.response_timeout;
  std::vector<std::uint8_t> reply;
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) {
      // Checked once more at the deadline, because complete otherwise runs only after a read that
      // returned bytes.
      if (complete(reply)) return reply;
      // Marks the transport out of step before throwing, so the next transaction resyncs first.
      out_of_step_ = true;
      if (reply.empty()) throw Hm310pError::no_response(timings_.response_timeout);
      throw Hm310pError::no_valid_frame(timings_.response_timeout, reply.size());
    }
    std::array<std::uint8_t, 256> scratch{};
    // Each wait is the remaining time rounded up to whole milliseconds, capped by read_slice: 120
    // ms left with a 50 ms slice waits 50 ms, and 0.3 ms left waits 1 ms instead of 0.
    const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), timings_.read_slice);
    std::size_t n = 0;
    try {
      n = serial_line::read_within(port_, scratch, wait);
    } catch (const std::system_error& e) {
      throw Hm310pError::io("read serial frame", e);
    }
    // Only the n bytes actually read are appended.
    reply.insert(reply.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    if (n > 0 && complete(reply)) return reply;
  }
}

// Sends the sync read and stops once its answer appears anywhere in the collected bytes; the
// register values are discarded. Without a sync read it only clears the flag. If the sync exchange
// itself times out, exchange throws with out_of_step_ still set, so the next transaction tries
// again.
void ModbusRtuTransport::resync() {
  if (sync_read_) {
    const auto address = sync_read_->address;
    const auto count = sync_read_->count;
    exchange(request_pdu(0x03, address, count),
             [&](std::span<const std::uint8_t> collected) { return holds_read_answer(collected, slave_, count); });
  }
  out_of_step_ = false;
}

std::vector<std::uint8_t> ModbusRtuTransport::transaction_locked(std::span<const std::uint8_t> request) {
  if (out_of_step_) resync();
  // has_valid_crc as the completion test ends collection as soon as all collected bytes form one
  // frame with a correct CRC.
  const std::vector<std::uint8_t> reply = exchange(request, has_valid_crc);
  RtuFrame received = split_rtu_frame(reply);
  if (received.address != slave_) throw Hm310pError::unit_id_mismatch(slave_, received.address);
  // A function byte with the high bit set is an exception reply: 0x83 with code 2 becomes an
  // exception for FC 0x03, code 2.
  if (received.pdu.size() >= 2 && (received.pdu[0] & 0x80) != 0) {
    throw Hm310pError::exception(static_cast<std::uint8_t>(received.pdu[0] & 0x7F), received.pdu[1]);
  }
  return std::move(received.pdu);
}

std::vector<std::uint16_t> ModbusRtuTransport::read_holding_registers(std::uint16_t address, std::uint16_t count) {
  const auto request = request_pdu(0x03, address, count);
  std::lock_guard lock(mutex_);
  return parse_read_registers_response(transaction_locked(request), count);
}

void ModbusRtuTransport::write_single_register(std::uint16_t address, std::uint16_t value) {
  const auto request = request_pdu(0x06, address, value);
  std::lock_guard lock(mutex_);
  check_write_single_register_response(request, transaction_locked(request));
}

// The checks run in the protocol's order: function code, then byte count, then total length.
std::vector<std::uint16_t> parse_read_registers_response(std::span<const std::uint8_t> pdu, std::uint16_t count) {
  if (pdu.empty()) throw Hm310pError::response_too_short(2, 0);
  if (pdu[0] != 0x03) throw Hm310pError::unexpected_function_code(0x03, pdu[0]);
  if (pdu.size() < 2) throw Hm310pError::response_too_short(2, 1);
  const std::size_t byte_count = pdu[1];
  if (byte_count != 2u * count) throw Hm310pError::byte_count_mismatch(2u * count, byte_count);
  // Example: count 3 needs byte count 6, so the PDU must be exactly 8 bytes.
  if (pdu.size() < byte_count + 2) throw Hm310pError::response_too_short(byte_count + 2, pdu.size());
  if (pdu.size() > byte_count + 2) throw Hm310pError::response_length_mismatch(byte_count + 2, pdu.size());
  std::vector<std::uint16_t> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Big-endian register values: bytes 0x0C 0x80 give 0x0C80, which is 3200.
    values[i] = static_cast<std::uint16_t>((pdu[2 + 2 * i] << 8) | pdu[3 + 2 * i]);
  }
  return values;
}

void check_write_single_register_response(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply) {
  // An FC06 reply is exactly 5 bytes: the function code, then the address and value words.
  if (reply.size() != 5) throw Hm310pError::response_length_mismatch(5, reply.size());
  if (reply[0] != 0x06) throw Hm310pError::unexpected_function_code(0x06, reply[0]);
  // The first byte that differs is reported with its index; index 0 already passed the 0x06 check.
  for (std::size_t i = 0; i < 5 && i < request.size(); ++i) {
    if (reply[i] != request[i]) throw Hm310pError::echo_mismatch(i, request[i], reply[i]);
  }
}

}  // namespace hm310p
