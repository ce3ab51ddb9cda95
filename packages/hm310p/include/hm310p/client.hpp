#pragma once
// A connected HM310P power supply: Modbus slave 1, its decimals and maxima read once at connection.
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/serial_port.hpp>

#include "hm310p/modbus.hpp"

namespace hm310p {

inline constexpr unsigned baud_rate = 9600;
inline constexpr std::uint8_t slave_address = 1;

namespace registers {
inline constexpr std::uint16_t output_enable = 0x0001;
inline constexpr std::uint16_t protection_status = 0x0002;
inline constexpr std::uint16_t decimal_points_block = 0x0003;  // 0x0003-0x0005, decimals in the third
inline constexpr std::uint16_t limits_block = 0x0014;          // 0x0014-0x0017
inline constexpr std::uint16_t ocp_limit = 0x0021;
inline constexpr std::uint16_t voltage_setpoint = 0x0030;
inline constexpr std::uint16_t current_setpoint = 0x0031;
inline constexpr std::uint16_t ocp_enable = 0x0043;
}  // namespace registers

struct Hm310pDecimals {
  std::uint8_t voltage = 0;
  std::uint8_t current = 0;
  std::uint8_t power = 0;
};

struct Hm310pLimits {
  double max_voltage = 0.0;
  double max_current = 0.0;
  double max_power = 0.0;
};

struct ProtectionFlags {
  bool lock = false;
  bool beep = false;
  bool ovp = false;
  bool ocp = false;
  bool opp = false;
};

// decimal_points: bits 8-11 voltage, 4-7 current, 0-3 power.
Hm310pDecimals decode_decimal_points(std::uint16_t value);
// voltage_limit, current_limit, power_limit high word, low word.
Hm310pLimits decode_limits(std::span<const std::uint16_t, 4> values, const Hm310pDecimals& decimals);
// The low byte of protection_status.
ProtectionFlags decode_protection_status(std::uint16_t value);
// The register value of a set-point, after the range test; throws OutOfRange or RawOutOfRange.
std::uint16_t scale_set_point(std::string_view quantity, double value, double maximum, std::uint8_t decimals);

class Hm310pClient {
 public:
  // Discards both buffers, then reads the decimals and the maxima. Throws Hm310pError.
  static std::unique_ptr<Hm310pClient> connect(boost::asio::serial_port port, ModbusTimings timings = {});

  const Hm310pLimits& limits() const { return limits_; }
  const Hm310pDecimals& decimals() const { return decimals_; }

  void set_output(bool on);
  void set_voltage(double volts);
  void set_current(double amps);
  void set_ocp(double amps);
  void set_ocp_enabled(bool enabled);
  ProtectionFlags get_status();

 private:
  explicit Hm310pClient(std::unique_ptr<ModbusRtuTransport> transport);

  std::unique_ptr<ModbusRtuTransport> transport_;
  Hm310pLimits limits_;
  Hm310pDecimals decimals_;
};

}  // namespace hm310p
