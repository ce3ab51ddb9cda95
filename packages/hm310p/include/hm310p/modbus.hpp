#pragma once
// One Modbus RTU request and its reply over a serial port, and the two function codes the supply uses:
// 0x03 read holding registers, 0x06 write single register.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/serial_port.hpp>

#include "serial_line/exclusive_use.hpp"

namespace hm310p {

struct ModbusTimings {
  std::chrono::milliseconds response_timeout{1000};  // for the whole reply frame
  std::chrono::milliseconds read_slice{50};          // longest single read wait
  std::chrono::milliseconds write_timeout{3000};
};

class ModbusRtuTransport {
 public:
  // Throws Hm310pError (Io "discard serial buffers") when the port cannot be put in non-blocking mode.
  ModbusRtuTransport(boost::asio::serial_port port, std::uint8_t slave, ModbusTimings timings);

  // Discards both port buffers; Io "discard serial buffers" on failure.
  void purge();

  // Sends the request PDU and returns the reply PDU (the frame without address and CRC).
  std::vector<std::uint8_t> rtu_transaction(std::span<const std::uint8_t> request);

  std::vector<std::uint16_t> read_holding_registers(std::uint16_t address, std::uint16_t count);
  void write_single_register(std::uint16_t address, std::uint16_t value);

  // A register read whose answer has a length no other answer of this client has. After a transaction
  // that timed out, the next one first sends it and skips whatever arrives before its answer: the
  // slave answers in order, so the late answer to the timed-out request comes ahead of it.
  void set_sync_read(std::uint16_t address, std::uint16_t count);

 private:
  std::vector<std::uint8_t> transaction_locked(std::span<const std::uint8_t> request);
  // Sends the frame, then collects bytes until `complete` holds, within the response time-out.
  std::vector<std::uint8_t> exchange(std::span<const std::uint8_t> request,
                                     const std::function<bool(std::span<const std::uint8_t>)>& complete);
  void resync();

  struct SyncRead {
    std::uint16_t address;
    std::uint16_t count;
  };

  std::mutex mutex_;  // held for one whole transaction, reply checks included
  boost::asio::serial_port port_;
  serial_line::ExclusiveUse exclusive_use_{port_};  // after the port: ended before it closes
  std::uint8_t slave_;
  ModbusTimings timings_;
  std::optional<SyncRead> sync_read_;
  bool out_of_step_ = false;  // a transaction timed out; its answer may still come
};

// The register values of an FC03 reply PDU; throws Hm310pError (checks in the protocol's order).
std::vector<std::uint16_t> parse_read_registers_response(std::span<const std::uint8_t> pdu, std::uint16_t count);

// An FC06 reply PDU must repeat the request PDU; throws Hm310pError.
void check_write_single_register_response(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply);

}  // namespace hm310p
