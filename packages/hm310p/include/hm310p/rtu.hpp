#pragma once
// Modbus RTU frames: slave address, PDU, CRC-16/MODBUS low byte first.
#include <cstdint>
#include <span>
#include <vector>

namespace hm310p {

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> build_rtu_frame(std::uint8_t address, std::span<const std::uint8_t> pdu);

// True when the frame has at least 4 bytes and its last two are the CRC of the rest.
bool has_valid_crc(std::span<const std::uint8_t> frame);

// Throws Hm310pError: FrameTooShort below 4 bytes, CrcMismatch when the CRC is wrong.
void check_rtu_crc(std::span<const std::uint8_t> frame);

struct RtuFrame {
  std::uint8_t address = 0;
  std::vector<std::uint8_t> pdu;
};

// The address and the PDU of a frame, after check_rtu_crc.
RtuFrame split_rtu_frame(std::span<const std::uint8_t> frame);

}  // namespace hm310p
