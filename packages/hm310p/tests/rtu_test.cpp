/*
 * Exercises the RTU framing, the Modbus reply checks, register decoding and set-point scaling
 * directly, without a serial port. Known frames must survive a split and rebuild unchanged. Each
 * reply check must fail with its own text, and the cases fix which check comes first. Decoding and
 * scaling are tested with worked register values, rounding cases and inputs outside the range or
 * the 16-bit register.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hm310p/client.hpp"
#include "hm310p/error.hpp"
#include "hm310p/modbus.hpp"
#include "hm310p/rtu.hpp"
#include "serial_line/testing/error_text.hpp"

using namespace hm310p;

namespace {

// Reads two hex digits at a time and skips spaces. A lone trailing character is dropped by the
// loop bound, and an empty string gives an empty vector.
std::vector<std::uint8_t> bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

template <class F>
std::string error_of(F&& f) {
  return qm::test::error_text<Hm310pError>(f);
}

}  // namespace

TEST(Rtu, KnownFramesRoundTrip) {
  for (const char* hex :
       {"01 03 00 02 00 01 25 CA", "01 06 00 01 00 01 19 CA", "01 03 00 03 00 03 F5 CB", "01 03 00 14 00 04 04 0D",
        "01 06 00 31 05 DC DA CC", "02 03 02 00 09 3C 42", "01 86 02 C3 A1", "01 83 41 81", "01 03 02 00 09 78 42",
        "01 06 00 01 00 00 D8 0A", "01 06 00 43 00 01 B9 DE", "01 83 02 C0 F1", "01 06 00 31 05 DD 1B 0C",
        "01 03 06 00 00 00 00 02 33 60 00", "01 03 08 0B B8 27 10 00 04 93 E0 07 C2"}) {
    const auto frame = bytes(hex);
    const auto split = split_rtu_frame(frame);
    // Rebuilding from address and PDU must reproduce every byte, CRC included, so build and split
    // agree on byte order.
    EXPECT_EQ(build_rtu_frame(split.address, split.pdu), frame) << hex;
    EXPECT_TRUE(has_valid_crc(frame)) << hex;
  }
}

TEST(Rtu, CheckFailures) {
  // Three bytes, one short of address, function code and a two-byte CRC.
  EXPECT_EQ(error_of([] { check_rtu_crc(bytes("01 03 25")); }), "RTU frame too short: 3 bytes (minimum 4)");
  // Only the last byte differs. Reading low byte first gives 0xCB25, while the true CRC bytes 25
  // CA give 0xCA25.
  EXPECT_EQ(error_of([] { check_rtu_crc(bytes("01 03 00 02 00 01 25 CB")); }),
            "CRC mismatch: received 0xcb25, computed 0xca25");
  EXPECT_FALSE(has_valid_crc(bytes("01 03 25")));
  // A leading byte shifts the CRC window, and the check does not slide to find the frame.
  EXPECT_FALSE(has_valid_crc(bytes("00 01 03 02 00 09 78 42")));  // a stray byte in front
}

TEST(Modbus, ReadRegistersReplyChecksInOrder) {
  struct Case {
    const char* pdu;
    std::uint16_t count;
    const char* error;
  };
  // The cases fix the order of checks. The function code is checked as soon as one byte is
  // present, then the two-byte minimum, then the byte count against 2 × count, then the total
  // length of 2 + byte count. A short total reports the bytes needed, a long one reports a
  // mismatch.
  for (const auto& c : std::vector<Case>{
           {"", 1, "response too short: need 2 bytes, have 0"},
           {"83", 1, "unexpected function code: expected 0x03, got 0x83"},
           {"83 41", 1, "unexpected function code: expected 0x03, got 0x83"},
           {"03", 1, "response too short: need 2 bytes, have 1"},
           {"03 04 00 09 00 00", 1, "byte count mismatch: expected 2, got 4"},
           {"03 02 00", 1, "response too short: need 4 bytes, have 3"},
           {"03 02 00 09 00", 1, "response length mismatch: expected 4, got 5"},
       }) {
    EXPECT_EQ(error_of([&] { parse_read_registers_response(bytes(c.pdu), c.count); }), c.error) << c.pdu;
  }
  // Registers are read high byte first: 12 34 gives 0x1234.
  EXPECT_EQ(parse_read_registers_response(bytes("03 04 12 34 AB CD"), 2), (std::vector<std::uint16_t>{0x1234, 0xABCD}));
}

TEST(Modbus, WriteReplyMustRepeatTheRequest) {
  // An FC06 reply must repeat the request. Length is checked first, then function code, then the
  // first differing byte by index.
  const auto request = bytes("06 00 31 05 DC");
  EXPECT_EQ(error_of([&] { check_write_single_register_response(request, bytes("06 00 31 05")); }),
            "response length mismatch: expected 5, got 4");
  EXPECT_EQ(error_of([&] { check_write_single_register_response(request, bytes("03 00 31 05 DC")); }),
            "unexpected function code: expected 0x06, got 0x03");
  EXPECT_EQ(error_of([&] { check_write_single_register_response(request, bytes("06 00 31 05 DD")); }),
            "FC06 response mismatch at byte 4: expected 0xdc, got 0xdd");
  EXPECT_EQ(error_of([&] { check_write_single_register_response(request, bytes("06 01 31 05 DD")); }),
            "FC06 response mismatch at byte 1: expected 0x00, got 0x01");
  EXPECT_EQ(error_of([&] { check_write_single_register_response(request, request); }), "no error");
}

TEST(Decoding, RegistersToValues) {
  // One hex digit per field: voltage from bits 8–11, current from bits 4–7, power from bits 0–3.
  const auto d = decode_decimal_points(0x0123);
  EXPECT_EQ(d.voltage, 1);
  EXPECT_EQ(d.current, 2);
  EXPECT_EQ(d.power, 3);
  EXPECT_EQ(decode_decimal_points(0xF233).voltage, 2);  // bits 12-15 ignored

  // Power spans two registers, high word first: 0x0001, 0x86A0 is 100000, and at one decimal that
  // gives 10000.0.
  const std::uint16_t regs[4] = {3000, 10000, 0x0001, 0x86A0};
  const auto l = decode_limits(std::span<const std::uint16_t, 4>(regs), Hm310pDecimals{2, 3, 1});
  EXPECT_DOUBLE_EQ(l.max_voltage, 30.0);
  EXPECT_DOUBLE_EQ(l.max_current, 10.0);
  EXPECT_DOUBLE_EQ(l.max_power, 10000.0);

  // 0x0009 sets bits 0 and 3 (lock and ocp). 0x0100 lies above every flag bit. 0x0010 is bit 4
  // (opp).
  const auto s = decode_protection_status(0x0009);
  EXPECT_TRUE(s.lock);
  EXPECT_FALSE(s.beep);
  EXPECT_FALSE(s.ovp);
  EXPECT_TRUE(s.ocp);
  EXPECT_FALSE(s.opp);
  const auto none = decode_protection_status(0x0100);
  EXPECT_FALSE(none.lock || none.beep || none.ovp || none.ocp || none.opp);
  EXPECT_TRUE(decode_protection_status(0x0010).opp);
}

TEST(SetPoint, RangeTestAndScaling) {
  EXPECT_EQ(scale_set_point("voltage", 30.0, 30.0, 2), 3000);
  EXPECT_EQ(scale_set_point("voltage", 0.0, 30.0, 2), 0);
  EXPECT_EQ(scale_set_point("voltage", -0.0, 30.0, 2), 0);
  EXPECT_EQ(scale_set_point("current", 1.5, 10.0, 3), 1500);
  // 0.0005 × 1000 is 0.5, which rounds to 1. 1.0049 × 100 is 100.49, which rounds to 100.
  EXPECT_EQ(scale_set_point("current", 0.0005, 10.0, 3), 1);  // half away from zero
  EXPECT_EQ(scale_set_point("current", 1.0049, 10.0, 2), 100);
  EXPECT_EQ(error_of([] { scale_set_point("voltage", 31.5, 30.0, 2); }),
            "voltage must be between 0.000 and 30.000, got 31.500");
  EXPECT_EQ(error_of([] { scale_set_point("OCP", -0.1, 10.0, 3); }),
            "OCP must be between 0.000 and 10.000, got -0.100");
  // NaN and infinity fail the range check like any other out-of-range value.
  EXPECT_EQ(error_of([] { scale_set_point("voltage", NAN, 30.0, 2); }),
            "voltage must be between 0.000 and 30.000, got NaN");
  EXPECT_EQ(error_of([] { scale_set_point("current", INFINITY, 10.0, 3); }),
            "current must be between 0.000 and 10.000, got inf");
  // 700 is within its maximum, but 700 × 100 = 70000 exceeds 65535, so the second check rejects
  // it.
  EXPECT_EQ(error_of([] { scale_set_point("voltage", 700.0, 700.0, 2); }),
            "register raw value 70000 is outside 16-bit unsigned range");
}
