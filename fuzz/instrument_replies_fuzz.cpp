// The instruments' replies: SCPI numbers, function names and echoes of the multimeter, Modbus RTU
// frames of the power supply, and the lossy decoding of the relay board's lines.
#include <cmath>
#include <vector>

#include "bk2831e/parsing.hpp"
#include "fuzz_support.hpp"
#include "hm310p/modbus.hpp"
#include "hm310p/rtu.hpp"
#include "serial_line/text.hpp"

namespace {

// CRC-16/MODBUS bit by bit, straight from its definition (reflected polynomial 0xA001, start 0xFFFF).
std::uint16_t reference_crc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qm_fuzz::text(data, size);
  const std::span<const std::uint8_t> bytes(data, size);

  // Multimeter.
  if (const auto value = bk2831e::parse_decimal_number(input); value && std::isfinite(*value)) {
    const auto again = bk2831e::parse_decimal_number(bk2831e::format_scpi_number(*value));
    // Equal as numbers: minus zero is sent as 0.
    qm_fuzz::require(again && *again == *value, "a number's SCPI text reads back as the same number");
  }
  if (const auto range = bk2831e::parse_range_value(input)) (void)range->text();
  if (const auto function = bk2831e::parse_function_reply(input)) {
    qm_fuzz::require(bk2831e::parse_function_reply(bk2831e::scpi_name(*function)) == function,
                     "a function's SCPI name reads back as the same function");
  }
  try {
    (void)bk2831e::parse_scpi_number("fuzz", input);
  } catch (const std::exception&) {
    // refused with its text
  }
  const auto [command, line] = qm_fuzz::halves(input);
  (void)bk2831e::classify_echo(command, line);
  (void)bk2831e::is_ftoa_underflow_reply(input);

  // Power supply.
  qm_fuzz::require(hm310p::crc16_modbus(bytes) == reference_crc(bytes), "CRC-16/MODBUS");
  if (bytes.size() >= 2) {  // an address and at least a function code
    const auto frame = hm310p::build_rtu_frame(bytes[0], bytes.subspan(1));
    qm_fuzz::require(hm310p::has_valid_crc(frame), "a built frame has a valid CRC");
    const auto split = hm310p::split_rtu_frame(frame);
    qm_fuzz::require(
        split.address == bytes[0] && std::equal(split.pdu.begin(), split.pdu.end(), bytes.begin() + 1, bytes.end()),
        "a built frame splits into its address and PDU");
  }
  try {
    (void)hm310p::split_rtu_frame(bytes);
  } catch (const std::exception&) {
    // refused with its text
  }
  if (size >= 2) {
    try {
      (void)hm310p::parse_read_registers_response(bytes.subspan(2), static_cast<std::uint16_t>(data[0] | data[1] << 8));
    } catch (const std::exception&) {
      // refused with its text
    }
  }

  // Relay board: any bytes decode to well-formed UTF-8, and trimming is idempotent.
  std::string decoded;
  serial_line::append_utf8_lossy(decoded, bytes);
  qm_fuzz::require(is_utf8(decoded), "lossy decoding yields UTF-8");
  const std::string_view trimmed = serial_line::trim(decoded);
  qm_fuzz::require(serial_line::trim(trimmed) == trimmed, "trimming is idempotent");
  (void)serial_line::quote(decoded);
  return 0;
}
