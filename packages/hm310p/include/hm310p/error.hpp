/*
 * Declares the power-supply driver's exception type. Each failure has one Kind value, and each
 * Kind is created only through its named static factory, which composes the what() text. Callers
 * can branch on kind() while the message carries the details.
 */
#pragma once
// The power-supply driver's error: one kind per failure, each with its one display text (what()).
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace hm310p {

class Hm310pError : public std::runtime_error {
 public:
  // Io wraps a system error, FrameTooShort through EchoMismatch come from frame and reply checks,
  // and OutOfRange and RawOutOfRange come from set-point scaling, which runs before anything is
  // written.
  enum class Kind {
    Io,
    FrameTooShort,
    CrcMismatch,
    NoResponse,
    NoValidFrame,
    UnitIdMismatch,
    Exception,
    UnexpectedFunctionCode,
    ByteCountMismatch,
    ResponseTooShort,
    ResponseLengthMismatch,
    EchoMismatch,
    OutOfRange,
    RawOutOfRange,
  };

  // context: "open serial port", "discard serial buffers", "write serial frame", "read serial frame"
  static Hm310pError io(std::string_view context, const std::system_error& error);
  static Hm310pError frame_too_short(std::size_t length);
  static Hm310pError crc_mismatch(std::uint16_t received, std::uint16_t computed);
  static Hm310pError no_response(std::chrono::milliseconds timeout);
  static Hm310pError no_valid_frame(std::chrono::milliseconds timeout, std::size_t received);
  static Hm310pError unit_id_mismatch(std::uint8_t expected, std::uint8_t got);
  static Hm310pError exception(std::uint8_t function, std::uint8_t code);
  static Hm310pError unexpected_function_code(std::uint8_t expected, std::uint8_t got);
  static Hm310pError byte_count_mismatch(std::size_t expected, std::size_t got);
  static Hm310pError response_too_short(std::size_t need, std::size_t have);
  static Hm310pError response_length_mismatch(std::size_t expected, std::size_t got);
  static Hm310pError echo_mismatch(std::size_t index, std::uint8_t expected, std::uint8_t got);
  // quantity: "voltage", "current" or "OCP"
  static Hm310pError out_of_range(std::string_view quantity, double minimum, double maximum, double value);
  static Hm310pError raw_out_of_range(double raw);

  Kind kind() const { return kind_; }

 private:
  // Private, so the factories are the only way to build one, and each Kind is always paired with
  // its own message format.
  Hm310pError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  // Set once at construction; there is no setter.
  Kind kind_;
};

}  // namespace hm310p
