// Bounded random input: the reply checks never crash, and a reading is reported only for a valid frame.
#include <gtest/gtest.h>

#include <random>

#include "hm310p/client.hpp"
#include "hm310p/error.hpp"
#include "hm310p/modbus.hpp"
#include "hm310p/rtu.hpp"
#include "supply_sim.hpp"

using namespace hm310p;
using namespace std::chrono_literals;

// Fixed seed, so any failing input can be reproduced.
TEST(RandomInput, ReplyChecksNeverCrash) {
  std::mt19937 rng(310);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> data(length(rng));
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
    // Every third input starts with function code 3, and every fifth carries a byte count matching
    // its length. This lets more inputs get past the first checks.
    if (i % 3 == 0 && !data.empty()) data[0] = 0x03;
    if (i % 5 == 0 && data.size() > 1) data[1] = static_cast<std::uint8_t>(data.size() - 2);
    try {
      // The register count varies from 0 to 4.
      auto values = parse_read_registers_response(data, static_cast<std::uint16_t>(byte(rng) % 5));
      // A successful parse must account for every byte: function code, byte count and two bytes
      // per register.
      EXPECT_EQ(data.size(), 2 + 2 * values.size());
    } catch (const Hm310pError&) {
    }
    try {
      check_write_single_register_response(std::vector<std::uint8_t>{6, 0, 1, 0, 1}, data);
      // A write reply is accepted only if it repeats the request byte for byte.
      EXPECT_EQ(data, (std::vector<std::uint8_t>{6, 0, 1, 0, 1}));
    } catch (const Hm310pError&) {
    }
    try {
      auto frame = split_rtu_frame(data);
      EXPECT_EQ(frame.pdu.size() + 3, data.size());
    } catch (const Hm310pError& e) {
      // split_rtu_frame may fail only through its size check or its CRC check.
      EXPECT_TRUE(e.kind() == Hm310pError::Kind::FrameTooShort || e.kind() == Hm310pError::Kind::CrcMismatch);
    }
  }
}

TEST(RandomInput, AnyReplyEndsInItsValueOrADriverError) {
  qm::test::SupplySim sim;
  boost::asio::io_context io;
  ModbusTimings t;
  // An 80 ms time-out keeps the 40 iterations short, since many mutated replies end in a time-out.
  t.response_timeout = 80ms;
  auto client = Hm310pClient::connect(boost::asio::serial_port(io, sim.path()), t);

  std::mt19937 rng(9600);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> mutation(0, 5);
  for (int i = 0; i < 40; ++i) {
    const auto status = static_cast<std::uint16_t>(byte(rng));
    std::string reply = qm::test::with_crc(std::string{'\x01', '\x03', '\x02', '\x00', static_cast<char>(status)});
    switch (mutation(rng)) {
      case 0: break;  // intact
      case 1:
        // XOR with a value from 1 to 255 always changes the chosen byte.
        reply[static_cast<std::size_t>(byte(rng)) % reply.size()] ^= static_cast<char>(1 + byte(rng) % 255);
        break;
      // Truncates the 7-byte reply to 0 to 6 bytes.
      case 2: reply.resize(static_cast<std::size_t>(byte(rng)) % reply.size()); break;
      case 3: reply.insert(reply.begin(), static_cast<char>(byte(rng))); break;
      case 4: reply += static_cast<char>(byte(rng)); break;
      default:
        reply.clear();
        for (int k = byte(rng) % 16; k > 0; --k) reply += static_cast<char>(byte(rng));
    }
    sim.set_reply([reply](const std::string&) { return reply; });
    try {
      const auto flags = client->get_status();
      // Success only for a valid frame from slave 1 carrying one register.
      ASSERT_EQ(reply.size(), 7u) << qm::test::to_hex(reply);
      const auto crc = qm::test::sim_crc(reply.substr(0, 5));
      ASSERT_EQ(static_cast<unsigned char>(reply[5]) | static_cast<unsigned char>(reply[6]) << 8, crc);
      ASSERT_EQ(reply.substr(0, 3), std::string("\x01\x03\x02"));
      const auto value = static_cast<unsigned char>(reply[4]);
      // Bit 0 maps to lock and bit 4 (16) to opp.
      EXPECT_EQ(flags.lock, (value & 1) != 0);
      EXPECT_EQ(flags.opp, (value & 16) != 0);
    } catch (const Hm310pError&) {
    }
  }
}
