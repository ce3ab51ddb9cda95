/*
 * Builds the message text for each Hm310pError kind. Byte values and codes are printed in
 * hexadecimal through snprintf. Counts and sizes go through std::to_string, durations through
 * serial_line::format_duration. Doubles are written in fixed notation with std::to_chars, so even
 * very large values never turn into exponent form. Each factory pairs one Kind with one message
 * format and returns the error by value through the private constructor.
 */
#include "hm310p/error.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "serial_line/text.hpp"

namespace hm310p {
namespace {

// Formats into a fixed stack buffer; every format used here, filled with its widest values, stays
// under 128 characters.
std::string printf_text(const char* format, auto... values) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

// Fixed notation, whole: the largest double has 309 digits before the point.
std::string fixed(double value, std::optional<int> decimals) {
  // Handled before to_chars so the spelling is fixed: "NaN", "inf" or "-inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // 400 characters hold the 309 integer digits of the largest double plus sign, point and fraction
  // digits.
  std::array<char, 400> buffer{};
  const auto [ptr, ec] =
      decimals ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, *decimals)
               : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  // to_chars writes no terminator, so the string is built from the range up to ptr.
  return std::string(buffer.data(), ptr);
}

// Example: 32 gives "32.000".
std::string three_decimals(double value) { return fixed(value, 3); }

// The shortest fixed form that reads back as the same double: 70000 gives "70000", 1234.5 gives
// "1234.5".
std::string shortest(double value) { return fixed(value, std::nullopt); }

}  // namespace

Hm310pError Hm310pError::io(std::string_view context, const std::system_error& error) {
  // Example: context "write serial frame" gives "write serial frame: " followed by the system
  // error's text.
  return {Kind::Io, std::string(context) + ": " + error.what()};
}
Hm310pError Hm310pError::frame_too_short(std::size_t length) {
  return {Kind::FrameTooShort, "RTU frame too short: " + std::to_string(length) + " bytes (minimum 4)"};
}
Hm310pError Hm310pError::crc_mismatch(std::uint16_t received, std::uint16_t computed) {
  // unsigned{} widens the 16-bit values to the type %04x expects; 0x1a2b prints as "0x1a2b".
  return {Kind::CrcMismatch,
          printf_text("CRC mismatch: received 0x%04x, computed 0x%04x", unsigned{received}, unsigned{computed})};
}
Hm310pError Hm310pError::no_response(std::chrono::milliseconds timeout) {
  return {Kind::NoResponse, "response timeout (" + serial_line::format_duration(timeout) + "): no data received"};
}
Hm310pError Hm310pError::no_valid_frame(std::chrono::milliseconds timeout, std::size_t received) {
  return {Kind::NoValidFrame, "response timeout (" + serial_line::format_duration(timeout) + "): received " +
                                  std::to_string(received) + " bytes but no valid frame"};
}
Hm310pError Hm310pError::unit_id_mismatch(std::uint8_t expected, std::uint8_t got) {
  return {Kind::UnitIdMismatch,
          "unit ID mismatch: expected " + std::to_string(expected) + ", got " + std::to_string(got)};
}
Hm310pError Hm310pError::exception(std::uint8_t function, std::uint8_t code) {
  // The function code is printed in hex and the exception code in decimal: FC 0x03 and code 2 give
  // "modbus exception: FC=0x03 code=2".
  return {Kind::Exception, printf_text("modbus exception: FC=0x%02x code=%u", unsigned{function}, unsigned{code})};
}
Hm310pError Hm310pError::unexpected_function_code(std::uint8_t expected, std::uint8_t got) {
  return {Kind::UnexpectedFunctionCode,
          printf_text("unexpected function code: expected 0x%02x, got 0x%02x", unsigned{expected}, unsigned{got})};
}
Hm310pError Hm310pError::byte_count_mismatch(std::size_t expected, std::size_t got) {
  return {Kind::ByteCountMismatch,
          "byte count mismatch: expected " + std::to_string(expected) + ", got " + std::to_string(got)};
}
Hm310pError Hm310pError::response_too_short(std::size_t need, std::size_t have) {
  return {Kind::ResponseTooShort,
          "response too short: need " + std::to_string(need) + " bytes, have " + std::to_string(have)};
}
Hm310pError Hm310pError::response_length_mismatch(std::size_t expected, std::size_t got) {
  return {Kind::ResponseLengthMismatch,
          "response length mismatch: expected " + std::to_string(expected) + ", got " + std::to_string(got)};
}
Hm310pError Hm310pError::echo_mismatch(std::size_t index, std::uint8_t expected, std::uint8_t got) {
  // %zu matches the size_t index; the two bytes are widened to unsigned for %02x.
  return {Kind::EchoMismatch, printf_text("FC06 response mismatch at byte %zu: expected 0x%02x, got 0x%02x", index,
                                          unsigned{expected}, unsigned{got})};
}
Hm310pError Hm310pError::out_of_range(std::string_view quantity, double minimum, double maximum, double value) {
  // Example: out_of_range("voltage", 0, 32, 40) gives "voltage must be between 0.000 and 32.000,
  // got 40.000".
  return {Kind::OutOfRange, std::string(quantity) + " must be between " + three_decimals(minimum) + " and " +
                                three_decimals(maximum) + ", got " + three_decimals(value)};
}
Hm310pError Hm310pError::raw_out_of_range(double raw) {
  // The shortest form prints a whole raw value such as 70000 with no trailing zeros.
  return {Kind::RawOutOfRange, "register raw value " + shortest(raw) + " is outside 16-bit unsigned range"};
}

}  // namespace hm310p
