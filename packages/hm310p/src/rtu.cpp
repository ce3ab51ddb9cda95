/*
 * Frames Modbus RTU messages as an address byte, a PDU and a CRC-16/MODBUS sent low byte first.
 * build_rtu_frame computes the CRC over address and PDU and appends it. has_valid_crc and
 * check_rtu_crc recompute the CRC over all but the last two bytes and compare it with them. The
 * first returns a yes/no answer; the second throws. split_rtu_frame runs the check before
 * separating the address from the PDU.
 */
#include "hm310p/rtu.hpp"

#include "hm310p/error.hpp"

namespace hm310p {
namespace {

std::uint16_t received_crc(std::span<const std::uint8_t> frame) {
  // Reads the two trailing bytes low byte first, so a frame ending 25 CB gives 0xCB25. Callers
  // must first make sure the frame holds at least 4 bytes.
  return static_cast<std::uint16_t>(frame[frame.size() - 2] | (frame[frame.size() - 1] << 8));
}

}  // namespace

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      const bool out = (crc & 1) != 0;
      crc = static_cast<std::uint16_t>(crc >> 1);
      if (out) crc ^= 0xA001;
    }
  }
  return crc;
}

std::vector<std::uint8_t> build_rtu_frame(std::uint8_t address, std::span<const std::uint8_t> pdu) {
  std::vector<std::uint8_t> frame;
  frame.reserve(pdu.size() + 3);
  frame.push_back(address);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  const std::uint16_t crc = crc16_modbus(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

bool has_valid_crc(std::span<const std::uint8_t> frame) {
  return frame.size() >= 4 && received_crc(frame) == crc16_modbus(frame.first(frame.size() - 2));
}

void check_rtu_crc(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4) throw Hm310pError::frame_too_short(frame.size());
  const std::uint16_t computed = crc16_modbus(frame.first(frame.size() - 2));
  const std::uint16_t received = received_crc(frame);
  if (received != computed) throw Hm310pError::crc_mismatch(received, computed);
}

RtuFrame split_rtu_frame(std::span<const std::uint8_t> frame) {
  check_rtu_crc(frame);
  // The PDU is everything between the address byte and the two CRC bytes, so its size is the frame
  // size minus 3.
  return {frame[0], std::vector<std::uint8_t>(frame.begin() + 1, frame.end() - 2)};
}

}  // namespace hm310p
