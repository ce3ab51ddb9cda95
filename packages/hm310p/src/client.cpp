/*
 * Decodes the supply's decimal-point, limit and protection registers, and turns set-points given
 * in volts and amps into raw register values. connect purges the port and reads the decimals
 * block, then the limits block, because the limits are scaled with the decimals. It then keeps
 * both and names the three-register decimals read as the transport's resync read. Each setter
 * checks and scales its value against those stored maxima and decimals, then writes one register;
 * get_status reads one register.
 */
#include "hm310p/client.hpp"

#include <cmath>

#include "hm310p/error.hpp"

namespace hm310p {
namespace {

// 10 to the power of decimals; decimals from the 4-bit fields are at most 15.
double power_of_ten(std::uint8_t decimals) { return std::pow(10.0, static_cast<double>(decimals)); }

}  // namespace

// Example: 0x0321 gives voltage 3, current 2 and power 1 decimals.
Hm310pDecimals decode_decimal_points(std::uint16_t value) {
  return {static_cast<std::uint8_t>((value >> 8) & 0x0F), static_cast<std::uint8_t>((value >> 4) & 0x0F),
          static_cast<std::uint8_t>(value & 0x0F)};
}

Hm310pLimits decode_limits(std::span<const std::uint16_t, 4> values, const Hm310pDecimals& decimals) {
  // The power limit spans two registers, high word first: 0x0001 and 0x86A0 give 65536 + 34464 =
  // 100000, which is 10000.0 with one power decimal.
  const double power_raw = static_cast<double>(values[2]) * 65536.0 + static_cast<double>(values[3]);
  // Example: a voltage register of 3200 with 2 decimals gives 32.00.
  return {static_cast<double>(values[0]) / power_of_ten(decimals.voltage),
          static_cast<double>(values[1]) / power_of_ten(decimals.current), power_raw / power_of_ten(decimals.power)};
}

ProtectionFlags decode_protection_status(std::uint16_t value) {
  // Bits 0 to 4 map in order to lock, beep, ovp, ocp and opp; higher bits are ignored.
  return {(value & 0x01) != 0, (value & 0x02) != 0, (value & 0x04) != 0, (value & 0x08) != 0, (value & 0x10) != 0};
}

std::uint16_t scale_set_point(std::string_view quantity, double value, double maximum, std::uint8_t decimals) {
  // NaN is rejected by the isfinite test, since every comparison with NaN is false and it would
  // pass both bound checks.
  if (!std::isfinite(value) || value < 0.0 || value > maximum) {
    throw Hm310pError::out_of_range(quantity, 0.0, maximum, value);
  }
  // Rounded to the nearest step: 12.3 V with 2 decimals becomes 1230.
  const double raw = std::round(value * power_of_ten(decimals));
  // The second check catches values whose scaled form does not fit 16 bits even though they are
  // under the maximum, e.g. 700.00 with 2 decimals is 70000.
  if (!std::isfinite(raw) || raw < 0.0 || raw > 65535.0) throw Hm310pError::raw_out_of_range(raw);
  return static_cast<std::uint16_t>(raw);
}

Hm310pClient::Hm310pClient(std::unique_ptr<ModbusRtuTransport> transport) : transport_(std::move(transport)) {}

std::unique_ptr<Hm310pClient> Hm310pClient::connect(boost::asio::serial_port port, ModbusTimings timings) {
  auto transport = std::make_unique<ModbusRtuTransport>(std::move(port), slave_address, timings);
  transport->purge();
  std::unique_ptr<Hm310pClient> client(new Hm310pClient(std::move(transport)));
  // The decimals live in the third register of the block, so points[2] is used.
  const auto points = client->transport_->read_holding_registers(registers::decimal_points_block, 3);
  client->decimals_ = decode_decimal_points(points[2]);
  const auto limits = client->transport_->read_holding_registers(registers::limits_block, 4);
  // parse_read_registers_response has already checked that exactly 4 values came back, so the
  // fixed-extent span is in bounds.
  client->limits_ = decode_limits(std::span<const std::uint16_t, 4>(limits.data(), 4), client->decimals_);
  // Its answer (three registers) has a length no other operation's answer has.
  client->transport_->set_sync_read(registers::decimal_points_block, 3);
  return client;
}

void Hm310pClient::set_output(bool on) { transport_->write_single_register(registers::output_enable, on ? 1 : 0); }

void Hm310pClient::set_voltage(double volts) {
  transport_->write_single_register(registers::voltage_setpoint,
                                    scale_set_point("voltage", volts, limits_.max_voltage, decimals_.voltage));
}

void Hm310pClient::set_current(double amps) {
  transport_->write_single_register(registers::current_setpoint,
                                    scale_set_point("current", amps, limits_.max_current, decimals_.current));
}

void Hm310pClient::set_ocp(double amps) {
  // The OCP limit is a current, so it is checked against the maximum current and scaled with the
  // current decimals.
  transport_->write_single_register(registers::ocp_limit,
                                    scale_set_point("OCP", amps, limits_.max_current, decimals_.current));
}

void Hm310pClient::set_ocp_enabled(bool enabled) {
  transport_->write_single_register(registers::ocp_enable, enabled ? 1 : 0);
}

ProtectionFlags Hm310pClient::get_status() {
  return decode_protection_status(transport_->read_holding_registers(registers::protection_status, 1)[0]);
}

}  // namespace hm310p
