// The power-supply driver against a simulated supply on a pty.
#include <gtest/gtest.h>

#include <future>

#include "hm310p/client.hpp"
#include "hm310p/error.hpp"
#include "serial_line/testing/error_text.hpp"
#include "supply_sim.hpp"

using namespace hm310p;
using namespace std::chrono_literals;
using qm::test::Clock;
using qm::test::hex_bytes;
using qm::test::with_crc;

namespace {

// Only response_timeout is changed. Its 200 ms is the figure the time-out error texts below
// expect.
ModbusTimings fast_timings() {
  ModbusTimings t;
  t.response_timeout = 200ms;
  return t;
}

// A response time-out no test outlives: a client that waits for it instead of taking the frame in hand
// fails the test by never ending the call.
ModbusTimings patient_timings() {
  ModbusTimings t;
  t.response_timeout = 1h;
  return t;
}

template <class F>
std::string error_of(F&& f) {
  // Tests compare the result with "no error" when the call is meant to return normally.
  return qm::test::error_text<Hm310pError>(f);
}

using qm::test::thread_cpu_ms;

class SupplyTest : public ::testing::Test {
 protected:
  // Hm310pClient::connect already sends two read requests (see ConnectReadsDecimalsAndMaxima), so
  // tests that inspect or count requests start from two.
  std::unique_ptr<Hm310pClient> connect(ModbusTimings timings = fast_timings()) {
    boost::asio::serial_port port(io_, sim.path());
    port.set_option(boost::asio::serial_port_base::baud_rate(baud_rate));
    return Hm310pClient::connect(std::move(port), timings);
  }

  qm::test::SupplySim sim;
  boost::asio::io_context io_;
};

}  // namespace

TEST_F(SupplyTest, ConnectReadsDecimalsAndMaxima) {
  auto client = connect();
  // Function 3 from slave 1. It reads three registers from 0x0003, then four from 0x0014.
  EXPECT_EQ(sim.request_hex(), (std::vector<std::string>{"01 03 00 03 00 03 F5 CB", "01 03 00 14 00 04 04 0D"}));
  // The simulator's register 0x0005 holds 0x0233, one digit per field (see
  // Decoding.RegistersToValues). Limits are 3000 at two decimals, 10000 at three decimals, and a
  // power of 0x0004, 0x93E0, which is 300000 at three decimals, giving 300.0.
  EXPECT_EQ(client->decimals().voltage, 2);
  EXPECT_EQ(client->decimals().current, 3);
  EXPECT_EQ(client->decimals().power, 3);
  EXPECT_DOUBLE_EQ(client->limits().max_voltage, 30.0);
  EXPECT_DOUBLE_EQ(client->limits().max_current, 10.0);
  EXPECT_DOUBLE_EQ(client->limits().max_power, 300.0);
}

TEST_F(SupplyTest, EveryOperationOnTheWire) {
  auto client = connect();
  client->set_output(true);
  client->set_output(false);
  client->set_voltage(12.34);
  client->set_current(1.5);
  client->set_ocp(2.0);
  client->set_ocp_enabled(true);
  // 0x0009 sets bits 0 and 3, which decode to lock and ocp.
  sim.set_register(0x0002, 0x0009);
  const auto flags = client->get_status();
  EXPECT_TRUE(flags.lock && flags.ocp && !flags.beep && !flags.ovp && !flags.opp);
  const auto requests = sim.request_hex();
  // The two connection reads are skipped. 12.34 at two decimals writes 1234 = 0x04D2 to 0x0030.
  // 1.5 at three decimals writes 1500 = 0x05DC to 0x0031. OCP 2.0 writes 2000 = 0x07D0 to 0x0021.
  // Frames without spelled-out CRC bytes get theirs from with_crc.
  EXPECT_EQ(
      std::vector<std::string>(requests.begin() + 2, requests.end()),
      (std::vector<std::string>{"01 06 00 01 00 01 19 CA", "01 06 00 01 00 00 D8 0A",
                                qm::test::to_hex(with_crc(hex_bytes("01 06 00 30 04 D2"))), "01 06 00 31 05 DC DA CC",
                                qm::test::to_hex(with_crc(hex_bytes("01 06 00 21 07 D0"))), "01 06 00 43 00 01 B9 DE",
                                "01 03 00 02 00 01 25 CA"}));
  EXPECT_EQ(sim.register_value(0x0030), 1234);
  EXPECT_EQ(sim.register_value(0x0021), 2000);
}

TEST_F(SupplyTest, SetPointsOutsideTheMaximaSendNothing) {
  auto client = connect();
  // Each rejection happens before anything is written.
  EXPECT_EQ(error_of([&] { client->set_voltage(31.5); }), "voltage must be between 0.000 and 30.000, got 31.500");
  EXPECT_EQ(error_of([&] { client->set_ocp(10.001); }), "OCP must be between 0.000 and 10.000, got 10.001");
  EXPECT_EQ(error_of([&] { client->set_current(-1); }), "current must be between 0.000 and 10.000, got -1.000");
  // Written whole, however long.
  EXPECT_EQ(
      error_of([&] { client->set_voltage(1e300); }),
      "voltage must be between 0.000 and 30.000, got 1000000000000000052504760255204420248704468581108159154915854"
      "115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200"
      "926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838"
      "115669472196386865459400540160.000");
  client->set_voltage(30.0);
  // The two connection reads plus the in-range 30.0 write, which equals the maximum and is
  // accepted. None of the four rejected calls reached the wire.
  EXPECT_EQ(sim.request_count(), 3u);
}

TEST_F(SupplyTest, ReplyFaults) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reply;
    std::function<void(Hm310pClient&)> operation;
    std::string error;
  };
  // "stray byte first" is a zero byte ahead of a valid 7-byte reply: 8 bytes that the client does
  // not slide over. "no exception code" has function 0x83 but no code byte, so it fails as a plain
  // wrong function code. The exception cases carry the request's function with its high bit set
  // and code 2.
  const std::vector<Case> cases = {
      {"stray byte first", [](const std::string&) { return std::string(1, '\0') + hex_bytes("01 03 02 00 09 78 42"); },
       [](Hm310pClient& c) { c.get_status(); }, "response timeout (200ms): received 8 bytes but no valid frame"},
      {"bad CRC", [](const std::string&) { return hex_bytes("01 03 02 00 09 78 43"); },
       [](Hm310pClient& c) { c.get_status(); }, "response timeout (200ms): received 7 bytes but no valid frame"},
      {"silent", [](const std::string&) { return std::string(); }, [](Hm310pClient& c) { c.get_status(); },
       "response timeout (200ms): no data received"},
      {"other slave", [](const std::string&) { return hex_bytes("02 03 02 00 09 3C 42"); },
       [](Hm310pClient& c) { c.get_status(); }, "unit ID mismatch: expected 1, got 2"},
      {"write exception", [](const std::string&) { return hex_bytes("01 86 02 C3 A1"); },
       [](Hm310pClient& c) { c.set_output(true); }, "modbus exception: FC=0x06 code=2"},
      {"read exception", [](const std::string&) { return hex_bytes("01 83 02 C0 F1"); },
       [](Hm310pClient& c) { c.get_status(); }, "modbus exception: FC=0x03 code=2"},
      {"no exception code", [](const std::string&) { return hex_bytes("01 83 41 81"); },
       [](Hm310pClient& c) { c.get_status(); }, "unexpected function code: expected 0x03, got 0x83"},
      {"short write reply", [](const std::string&) { return with_crc(hex_bytes("01 06 00 31 05")); },
       [](Hm310pClient& c) { c.set_current(1.5); }, "response length mismatch: expected 5, got 4"},
      {"byte count", [](const std::string&) { return with_crc(hex_bytes("01 03 04 00 09 00 00")); },
       [](Hm310pClient& c) { c.get_status(); }, "byte count mismatch: expected 2, got 4"},
      {"echo mismatch", [](const std::string&) { return hex_bytes("01 06 00 31 05 DD 1B 0C"); },
       [](Hm310pClient& c) { c.set_current(1.5); }, "FC06 response mismatch at byte 4: expected 0xdc, got 0xdd"},
  };
  // A complete frame is taken at once (patient_timings).
  for (const auto& c : cases) {
    // Time-out cases run with the 200 ms time-out and must last at least that long. All others get
    // the one-hour time-out, so a client that waits instead of taking the complete frame hangs
    // rather than passing.
    const bool times_out = c.error.rfind("response timeout", 0) == 0;
    // A fresh client per case. The simulator and its request log are shared across iterations.
    auto client = connect(times_out ? fast_timings() : patient_timings());
    sim.set_reply(c.reply);
    const auto start = Clock::now();
    EXPECT_EQ(error_of([&] { c.operation(*client); }), c.error) << c.name;
    if (times_out) {
      EXPECT_GE(Clock::now() - start, 200ms) << c.name;
    }
    // The client stays usable after every fault.
    sim.set_reply([&](const std::string& r) { return sim.behave(r); });
    EXPECT_EQ(error_of([&] { client->get_status(); }), "no error") << c.name;
  }
}

TEST_F(SupplyTest, AReplyInPiecesIsTakenOnceComplete) {
  // However late the second piece comes on a busy machine, it is within the time-out.
  auto client = connect(patient_timings());
  // 0x0004 sets bit 2, which decodes to ovp.
  sim.set_register(0x0002, 0x0004);
  // Returning an empty string makes on_bytes write nothing. The real answer goes out as the first
  // 3 bytes at once and the rest 60 ms later.
  sim.set_reply([&](const std::string& request) {
    const std::string reply = sim.behave(request);
    sim.peer().write_later(0ms, reply.substr(0, 3));
    sim.peer().write_later(60ms, reply.substr(3));
    return std::string();
  });
  // The whole reply only arrives with its second piece; had the client given up on the first, the
  // call would have ended in a time-out.
  const auto start = Clock::now();
  EXPECT_TRUE(client->get_status().ovp);
  EXPECT_GE(Clock::now() - start, 60ms);
}

TEST_F(SupplyTest, ByDefaultASilentSupplyTimesOutAfterOneSecondWithoutARetry) {
  // Default ModbusTimings, whose response time-out this test shows to be one second.
  auto client = connect(ModbusTimings{});
  sim.set_reply([](const std::string&) { return std::string(); });
  const auto start = Clock::now();
  EXPECT_EQ(error_of([&] { client->get_status(); }), "response timeout (1s): no data received");
  // Not before the second is up; the text names the time-out the transport waited for.
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_EQ(sim.request_count(), 3u);  // the two reads at connection and this one, not retried
}

TEST_F(SupplyTest, AStaleReplyIsPurgedBeforeTheNextRequest) {
  auto client = connect();
  sim.set_reply([](const std::string&) { return std::string(); });
  EXPECT_EQ(error_of([&] { client->get_status(); }), "response timeout (200ms): no data received");
  // A valid status reply carrying 0x001F, written after the time-out. The sleep lets it reach the
  // client's input before the next request. If the next get_status took it as its answer, lock and
  // ocp would be set, while register 0x0002 still holds 0.
  sim.peer().write(hex_bytes("01 03 02 00 1F F9 8C"));  // the late answer, all flags set
  std::this_thread::sleep_for(20ms);
  sim.set_reply([&](const std::string& r) { return sim.behave(r); });
  const auto flags = client->get_status();
  EXPECT_FALSE(flags.lock || flags.ocp);
}

// The supply answers after the driver gave up: its late answer arrives with the next request, ahead
// of that request's own answer. The next reading must be the supply's present state, not the late one.
TEST_F(SupplyTest, AnAnswerArrivingAfterTheTimeoutIsNotTakenByTheNextRequest) {
  auto client = connect();
  struct Case {
    const char* name;
    std::function<void()> timed_out;
  };
  const std::vector<Case> cases = {
      {"a status read", [&] { client->get_status(); }},
      {"a write", [&] { client->set_output(true); }},
  };
  for (const auto& c : cases) {
    // This value is carried only by the answer held back by answer_late. The register is cleared
    // before the next read, so reading the late answer would show up as flags.
    sim.set_register(0x0002, 0x001F);  // every protection flag
    sim.answer_late(1);
    EXPECT_EQ(error_of(c.timed_out), "response timeout (200ms): no data received") << c.name;
    sim.set_register(0x0002, 0x0000);
    std::string flags;
    const std::string error = error_of([&] {
      const auto f = client->get_status();
      flags = std::string(f.lock ? "lock " : "") + (f.beep ? "beep " : "") + (f.ovp ? "ovp " : "") +
              (f.ocp ? "ocp " : "") + (f.opp ? "opp" : "");
    });
    EXPECT_EQ(error, "no error") << c.name;
    // An empty string means no flag was set, so the late answer was not taken.
    EXPECT_EQ(flags, "") << c.name;
    // And the one after it, in step again.
    sim.set_register(0x0002, 0x0004);
    EXPECT_TRUE(client->get_status().ovp) << c.name;
  }
}

TEST_F(SupplyTest, AnUnpluggedSupplyEndsTheCommandWithAnErrorWithoutSpinning) {
  auto client = connect();
  sim.set_reply([](const std::string&) { return std::string(); });
  // The read runs on its own thread and measures its own CPU time. A client polling the hung-up
  // port in a loop would exceed the 50 ms bound.
  auto status = std::async(std::launch::async, [&] {
    const double cpu = thread_cpu_ms();
    const std::string error = error_of([&] { client->get_status(); });
    return std::make_pair(error, thread_cpu_ms() - cpu);
  });
  // Three requests, the two from connecting and this one, mean the client is waiting for its reply
  // when the line hangs up.
  ASSERT_TRUE(sim.wait_for_requests(3));
  sim.peer().hang_up();
  const auto [error, cpu_ms] = status.get();
  // The system's own text for a terminal that hung up.
  EXPECT_EQ(error, "read serial frame: Input/output error");
  EXPECT_LT(cpu_ms, 50.0);
  const std::string next = error_of([&] { client->get_status(); });
  // After the hang-up either discarding or writing fails first. Only the context prefix is
  // checked, not the system's text.
  EXPECT_TRUE(next.rfind("discard serial buffers: ", 0) == 0 || next.rfind("write serial frame: ", 0) == 0) << next;
}
