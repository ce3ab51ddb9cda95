// The instrument commands through the router, against simulated instruments on ptys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <thread>

#include "board_sim.hpp"
#include "core/router.hpp"
#include "instrument_commands.hpp"
#include "instrument_state.hpp"
#include "meter_sim.hpp"
#include "supply_sim.hpp"
#include "support/command_fakes.hpp"
#include "support/instrument_timings.hpp"
#include "support/patience.hpp"

using namespace std::chrono_literals;
using qm::json;
using qm::test::Clock;

namespace {

// One command's answer with the time it arrived, so tests can compare order and delays between
// commands.
struct Outcome {
  bool ok = false;
  json value;
  std::string error;
  Clock::time_point at;
};

// Turns the router's resolve or reject into a future; only the first answer sets the promise,
// since a std::promise throws when set twice.
class PromiseResponder : public shell::Responder {
 public:
  std::future<Outcome> future() { return promise_.get_future(); }
  void resolve(json value) override { settle({true, std::move(value), {}, Clock::now()}); }
  void reject(std::string text) override { settle({false, nullptr, std::move(text), Clock::now()}); }

 private:
  void settle(Outcome outcome) {
    if (!settled_.exchange(true)) promise_.set_value(std::move(outcome));
  }
  std::promise<Outcome> promise_;
  std::atomic<bool> settled_{false};
};

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    // Patient timings are set before the state is managed, so every connection made through the
    // router uses them.
    state_->timings = qm::test::patient_timings();
    app_.store.manage(state_);
    qm::register_instrument_commands(table_);
  }
  ~CommandsTest() override {
    // Every command has answered by now; empty the slots before the simulators go.
    call("disconnect_all_instruments");
  }

  // Dispatches and returns at once with the future; the EXPECT fails when the router did not take
  // the command.
  std::future<Outcome> invoke(const std::string& name, json args = json::object()) {
    auto responder = std::make_shared<PromiseResponder>();
    auto future = responder->future();
    shell::Invocation invocation{name, std::move(args), nullptr, responder};
    EXPECT_TRUE(qm::dispatch_command(table_, app_, std::move(invocation))) << name;
    return future;
  }

  Outcome call(const std::string& name, json args = json::object()) {
    auto future = invoke(name, std::move(args));
    // A command that never answers yields a failed "no answer" outcome after patient_limit instead
    // of hanging the test.
    if (future.wait_for(qm::test::patient_limit) != std::future_status::ready) {
      return {false, nullptr, "no answer", Clock::now()};
    }
    return future.get();
  }

  // The value on success, the error text on failure.
  std::string result(const std::string& name, json args = json::object()) {
    // A successful answer is dumped as JSON, so a command that returns nothing compares as the
    // text "null".
    Outcome o = call(name, std::move(args));
    return o.ok ? o.value.dump() : o.error;
  }

  // Shared with the fake app, so tests can set closing and supply_notice directly and read each
  // slot's queued count.
  std::shared_ptr<qm::InstrumentState> state_ = std::make_shared<qm::InstrumentState>();
  qm::CommandTable table_;
  qm::test::FakeApp app_;
};

// Who opens a port from a process of its own.
enum class Opener { Nobody, RootWithoutSysAdmin, Root };

// The errno of a plain open() of the path by another process, 0 when it opened.
int open_error_in_other_process(const std::string& path, Opener who) {
  // The open happens in a child so its user and capabilities can change without affecting the test
  // process.
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit codes 250 to 252 mark a failed setup in the child, kept apart from the errno values the
    // open reports.
    if (who == Opener::Nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(250);
    if (who == Opener::RootWithoutSysAdmin) {
      // Capability version 3 spans two 32-bit words per set, hence the two-element data array.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &header, data) != 0) ::_exit(251);
      // Clears CAP_SYS_ADMIN from the effective set only; CAP_SYS_ADMIN / 32 picks the word and %
      // 32 the bit.
      data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
      if (::syscall(SYS_capset, &header, data) != 0) ::_exit(252);
    }
    // O_NOCTTY keeps the pty from becoming the child's controlling terminal, and O_NONBLOCK keeps
    // the open from waiting on the line.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child that did not exit normally, none of which
  // is a valid errno.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// True when TIOCGEXCL reports the mode set and also when the open failed, since the value then
// stays -1; false means the port opened and is not exclusive.
bool exclusive_mode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  int exclusive = -1;
  if (fd >= 0) ::ioctl(fd, TIOCGEXCL, &exclusive);
  if (fd >= 0) ::close(fd);
  return exclusive != 0;
}

}  // namespace

// While an instrument is connected its port is the app's alone: the terminal's exclusive mode refuses
// every other open(), even root's, unless the opener has CAP_SYS_ADMIN (the kernel lets that one
// through). A pty's slave keeps that mode while its master is held, so the mode is ended before the
// port is closed, and the port opens for anyone at once after the disconnect.
TEST_F(CommandsTest, AConnectedPortRefusesOtherOpenersUntilTheDisconnect) {
  // Changing to another user and dropping capabilities both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "opening as another user needs root";
  qm::test::MeterSim meter;
  qm::test::SupplySim supply;
  qm::test::BoardSim board;
  struct Case {
    const char* connect;
    const char* disconnect;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"connect_bk2831e", "disconnect_bk2831e", meter.path()},
      {"connect_hm310p", "disconnect_hm310p", supply.path()},
      {"connect_relay_board", "disconnect_relay_board", board.path()},
  };
  for (const auto& c : cases) {
    // Only the exclusive mode may refuse, not the permissions of the pty.
    ASSERT_EQ(::chmod(c.path.c_str(), 0666), 0);
    // Each instrument connects to its simulator's pty before the other processes try to open it.
    ASSERT_EQ(result(c.connect, {{"path", c.path}}), "null");
    // Neither an ordinary user nor root without CAP_SYS_ADMIN may open the port while it is
    // connected.
    EXPECT_EQ(open_error_in_other_process(c.path, Opener::Nobody), EBUSY) << c.connect;
    EXPECT_EQ(open_error_in_other_process(c.path, Opener::RootWithoutSysAdmin), EBUSY) << c.connect;
    // Root with CAP_SYS_ADMIN opens it despite the exclusive mode.
    EXPECT_EQ(open_error_in_other_process(c.path, Opener::Root), 0) << c.connect;
    // After the disconnect an ordinary user opens the port and it is no longer exclusive.
    ASSERT_EQ(result(c.disconnect), "null");
    EXPECT_EQ(open_error_in_other_process(c.path, Opener::Nobody), 0) << c.disconnect;
    EXPECT_FALSE(exclusive_mode(c.path)) << c.disconnect;
  }

  // A connection that fails after the port was opened lets go of it the same way.
  board.set_reply([](const std::string& line) { return line + "\r\nSOMETHING-ELSE\r\n"; });
  // The board answers its identity request wrongly, so the connect fails after the port was
  // already opened.
  EXPECT_EQ(result("connect_relay_board", {{"path", board.path()}}),
            "connect relay board: unexpected identity response: SOMETHING-ELSE");
  EXPECT_EQ(open_error_in_other_process(board.path(), Opener::Nobody), 0);
  EXPECT_FALSE(exclusive_mode(board.path()));
}

// The listed names are exactly the registered ones: each is found and the table holds 26 entries,
// no more.
TEST_F(CommandsTest, EveryInstrumentCommandIsRegistered) {
  for (const char* name : {"list_serial_ports",
                           "disconnect_all_instruments",
                           "connect_bk2831e",
                           "disconnect_bk2831e",
                           "bk2831e_fetch",
                           "bk2831e_set_function",
                           "bk2831e_voltage_dc_set_auto_range",
                           "bk2831e_voltage_dc_set_nplc",
                           "bk2831e_current_dc_set_auto_range",
                           "bk2831e_current_dc_set_range",
                           "bk2831e_current_dc_set_nplc",
                           "bk2831e_display_set_enabled",
                           "connect_hm310p",
                           "disconnect_hm310p",
                           "hm310p_set_output",
                           "hm310p_set_voltage",
                           "hm310p_set_current",
                           "hm310p_set_ocp",
                           "hm310p_set_ocp_enabled",
                           "hm310p_get_status",
                           "connect_relay_board",
                           "disconnect_relay_board",
                           "relay_board_open",
                           "relay_board_close",
                           "relay_board_set",
                           "relay_board_open_all"}) {
    EXPECT_NE(table_.find(name), nullptr) << name;
  }
  EXPECT_EQ(table_.size(), 26u);
  EXPECT_EQ(table_.find("list_serial_ports")->kind, qm::CommandKind::Synchronous);
  EXPECT_EQ(table_.find("relay_board_open")->kind, qm::CommandKind::Asynchronous);
}

// An argument the reader rejects fails even with no instrument connected, while an accepted one
// such as "def" then meets the empty slot; disconnecting an empty slot succeeds and can repeat.
TEST_F(CommandsTest, EmptySlots) {
  struct Case {
    const char* name;
    json args;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"bk2831e_fetch", json::object(), "BK2831E is not connected"},
      {"bk2831e_set_function", {{"function", "volt:dc"}}, "BK2831E is not connected"},
      {"bk2831e_set_function", {{"function", "OHMS"}}, "invalid BK2831E function: OHMS"},
      {"bk2831e_voltage_dc_set_nplc", {{"value", "fast"}}, "invalid NPLC value: fast"},
      // Not a number of power-line cycles, although the number syntax takes them.
      {"bk2831e_voltage_dc_set_nplc", {{"value", "inf"}}, "invalid NPLC value: inf"},
      {"bk2831e_voltage_dc_set_nplc", {{"value", "-Infinity"}}, "invalid NPLC value: -Infinity"},
      {"bk2831e_current_dc_set_nplc", {{"value", "nan"}}, "invalid NPLC value: nan"},
      {"bk2831e_current_dc_set_nplc", {{"value", " \"NaN\" "}}, "invalid NPLC value:  \"NaN\" "},
      {"bk2831e_current_dc_set_nplc", {{"value", "def"}}, "BK2831E is not connected"},
      {"bk2831e_current_dc_set_range", {{"range", 2}}, "BK2831E is not connected"},
      {"bk2831e_display_set_enabled", {{"enabled", true}}, "BK2831E is not connected"},
      {"hm310p_get_status", json::object(), "HM310P is not connected"},
      {"hm310p_set_voltage", {{"volts", 5}}, "HM310P is not connected"},
      {"relay_board_open", json::parse(R"({"relay":50})"), "relay board is not connected"},
      {"relay_board_open_all", json::object(), "relay board is not connected"},
      {"disconnect_bk2831e", json::object(), "null"},
      {"disconnect_relay_board", json::object(), "null"},
      {"disconnect_relay_board", json::object(), "null"},
      {"disconnect_hm310p", json::object(), "null"},
      {"disconnect_all_instruments", json::object(), "null"},
  };
  // The dumped arguments in the failure text tell apart cases that share a command name.
  for (const auto& c : cases) EXPECT_EQ(result(c.name, c.args), c.result) << c.name << " " << c.args.dump();
}

TEST_F(CommandsTest, ConnectFailuresLeaveTheSlotEmpty) {
  // The supply and relay board report the failed open as "open serial port" while the meter says
  // "serial IO error".
  EXPECT_EQ(result("connect_hm310p", {{"path", "/dev/ttyUSB-none"}}),
            "connect HM310P: open serial port: No such file or directory");
  EXPECT_EQ(result("hm310p_get_status"), "HM310P is not connected");
  EXPECT_EQ(result("connect_relay_board", {{"path", "/dev/ttyACM-none"}}),
            "connect relay board: open serial port: No such file or directory");
  EXPECT_EQ(result("connect_bk2831e", {{"path", "/dev/ttyUSB-none"}}),
            "connect BK2831E: serial IO error: No such file or directory");

  qm::test::BoardSim board;
  board.set_reply([](const std::string& line) { return line + "\r\nSOMETHING-ELSE\r\n"; });
  EXPECT_EQ(result("connect_relay_board", {{"path", board.path()}}),
            "connect relay board: unexpected identity response: SOMETHING-ELSE");
  // The simulator sees its side closed, so the failed identity check gave the port up.
  EXPECT_TRUE(board.peer().slave_closed());
  EXPECT_EQ(result("relay_board_close", json::parse(R"({"relay":1})")), "relay board is not connected");
}

// Drives every operation against the simulators and checks what each instrument received.
TEST_F(CommandsTest, EachInstrumentEndToEnd) {
  qm::test::MeterSim meter;
  qm::test::SupplySim supply;
  qm::test::BoardSim board;
  EXPECT_EQ(result("connect_bk2831e", {{"path", meter.path()}}), "null");
  EXPECT_EQ(result("connect_hm310p", {{"path", supply.path()}}), "null");
  EXPECT_EQ(result("connect_relay_board", {{"path", board.path()}}), "null");

  // The simulated meter's reading before any set_reading.
  EXPECT_EQ(result("bk2831e_fetch"), "0.0012345");
  meter.set_reading("NaN");
  EXPECT_EQ(result("bk2831e_fetch"), "null");
  // A quoted function name is accepted; the line list below shows set_function sends :FUNC? before
  // :FUNC CURR:DC.
  EXPECT_EQ(result("bk2831e_set_function", {{"function", "\"curr:dc\""}}), "null");
  EXPECT_EQ(result("bk2831e_current_dc_set_nplc", {{"value", "DEFault"}}), "null");
  EXPECT_EQ(result("bk2831e_voltage_dc_set_nplc", {{"value", "10"}}), "null");
  EXPECT_EQ(result("bk2831e_current_dc_set_auto_range", {{"enabled", false}}), "null");
  EXPECT_EQ(result("bk2831e_voltage_dc_set_auto_range", {{"enabled", true}}), "null");
  EXPECT_EQ(result("bk2831e_current_dc_set_range", {{"range", 0.2}}), "null");
  EXPECT_EQ(result("bk2831e_display_set_enabled", {{"enabled", false}}), "null");
  // The lines the meter received, in order, starting with the identity query of the connect and
  // including both fetches.
  EXPECT_EQ(meter.line_texts(),
            (std::vector<std::string>{"*IDN?", ":FETC?", ":FETC?", ":FUNC?", ":FUNC CURR:DC", ":CURR:DC:NPLC DEFault",
                                      ":VOLT:DC:NPLC 10", ":CURR:DC:RANG:AUTO OFF", ":VOLT:DC:RANG:AUTO ON",
                                      ":CURR:DC:RANG 0.2", ":DISP:ENAB OFF"}));

  EXPECT_EQ(result("hm310p_set_voltage", {{"volts", 5}}), "null");
  // The test expects 500 in register 0x0030 after setting 5 volts.
  EXPECT_EQ(supply.register_value(0x0030), 500);
  EXPECT_EQ(result("hm310p_set_current", {{"amps", 1.5}}), "null");
  EXPECT_EQ(result("hm310p_set_ocp", {{"amps", 2}}), "null");
  EXPECT_EQ(result("hm310p_set_ocp_enabled", {{"enabled", true}}), "null");
  EXPECT_EQ(result("hm310p_set_output", {{"on", true}}), "null");
  EXPECT_EQ(supply.register_value(0x0001), 1);
  supply.set_register(0x0002, 0x0009);
  EXPECT_EQ(result("hm310p_get_status"), R"({"lock":true,"beep":false,"ovp":false,"ocp":true,"opp":false})");
  // The driver's range check fails with its own message, prefixed with the command's context.
  EXPECT_EQ(result("hm310p_set_voltage", {{"volts", 31.5}}),
            "HM310P set voltage: voltage must be between 0.000 and 30.000, got 31.500");
  // A canned reply that the driver reports as a Modbus exception on switching the output off.
  supply.set_reply([](const std::string&) { return qm::test::hex_bytes("01 86 02 C3 A1"); });
  EXPECT_EQ(result("hm310p_set_output", {{"on", false}}), "HM310P set output: modbus exception: FC=0x06 code=2");

  EXPECT_EQ(result("relay_board_close", json::parse(R"({"relay":7})")), "null");
  EXPECT_EQ(result("relay_board_set", json::parse(R"({"relay":8,"closed":true})")), "null");
  EXPECT_EQ(result("relay_board_open", json::parse(R"({"relay":49})")), "null");
  EXPECT_EQ(result("relay_board_open", json::parse(R"({"relay":50})")),
            "relay board open 50: relay index must be 0-49, got 50");
  EXPECT_EQ(result("relay_board_open_all"), "null");
  // The identity line, the three accepted single-relay commands, and fifty lines from open_all;
  // the rejected relay 50 sent nothing.
  EXPECT_EQ(board.line_texts().size(), 1u + 3u + 50u);
  board.set_reply([](const std::string& line) { return line + "\r\nERR\r\n"; });
  EXPECT_EQ(result("relay_board_close", json::parse(R"({"relay":7})")),
            "relay board close 7: unexpected response to \"r7 1\": ERR");
  EXPECT_EQ(result("relay_board_set", json::parse(R"({"relay":9,"closed":false})")),
            "relay board set 9: unexpected response to \"r9 0\": ERR");
  // open_all fails on its first line, "r0 0", and reports that line.
  EXPECT_EQ(result("relay_board_open_all"), "relay board open all: unexpected response to \"r0 0\": ERR");

  // After disconnect_all every simulator sees its side closed and every slot answers not
  // connected.
  EXPECT_EQ(result("disconnect_all_instruments"), "null");
  EXPECT_TRUE(meter.peer().slave_closed());
  EXPECT_TRUE(supply.peer().slave_closed());
  EXPECT_TRUE(board.peer().slave_closed());
  EXPECT_EQ(result("bk2831e_fetch"), "BK2831E is not connected");
  EXPECT_EQ(result("hm310p_get_status"), "HM310P is not connected");
  EXPECT_EQ(result("relay_board_open_all"), "relay board is not connected");
}

// Argument errors from the readers fail before a slot is locked, so the instruments receive
// nothing past their connections.
TEST_F(CommandsTest, ArgumentErrorsReachNoInstrument) {
  qm::test::BoardSim board;
  qm::test::SupplySim supply;
  ASSERT_EQ(result("connect_relay_board", {{"path", board.path()}}), "null");
  ASSERT_EQ(result("connect_hm310p", {{"path", supply.path()}}), "null");
  EXPECT_EQ(result("relay_board_open", json::parse(R"({"relay":256})")),
            "invalid args `relay` for command `relay_board_open`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(result("relay_board_close", json::parse(R"({"relay":-1})")),
            "invalid args `relay` for command `relay_board_close`: invalid value: integer `-1`, expected u8");
  EXPECT_EQ(result("relay_board_set", json::parse(R"({"relay":3})")),
            "invalid args `closed` for command `relay_board_set`: command relay_board_set missing required key closed");
  EXPECT_EQ(result("hm310p_set_voltage", {{"volts", nullptr}}),
            "invalid args `volts` for command `hm310p_set_voltage`: invalid type: null, expected f64");
  EXPECT_EQ(result("connect_bk2831e"),
            "invalid args `path` for command `connect_bk2831e`: command connect_bk2831e missing required key path");
  // The board received only the identity line of its connect.
  EXPECT_EQ(board.line_texts(), std::vector<std::string>{"id"});
  // The supply's request count is the one its connect alone leaves.
  EXPECT_EQ(supply.request_count(), 2u);
}

// Reopening the same pty succeeds only once the first connection has closed it.
TEST_F(CommandsTest, ReconnectingClosesTheOldPortFirst) {
  qm::test::MeterSim first;
  ASSERT_EQ(result("connect_bk2831e", {{"path", first.path()}}), "null");
  // The same port again: it can only be opened once the old connection has let go of it.
  ASSERT_EQ(result("connect_bk2831e", {{"path", first.path()}}), "null");
  EXPECT_EQ(result("bk2831e_fetch"), "0.0012345");
  // A reconnect that fails still closes the old port and leaves the slot empty.
  EXPECT_EQ(result("connect_bk2831e", {{"path", "/dev/ttyUSB-none"}}),
            "connect BK2831E: serial IO error: No such file or directory");
  EXPECT_TRUE(first.peer().slave_closed());
  EXPECT_EQ(result("bk2831e_fetch"), "BK2831E is not connected");
}

// Commands on different instruments overlap, while commands on one instrument run one at a time in
// the order issued.
TEST_F(CommandsTest, InstrumentsRunInParallelAndEachInstrumentInOrder) {
  qm::test::MeterSim meter;
  qm::test::BoardSim board;
  ASSERT_EQ(result("connect_bk2831e", {{"path", meter.path()}}), "null");
  ASSERT_EQ(result("connect_relay_board", {{"path", board.path()}}), "null");
  // A slow meter: it answers each line 300 ms late, and nothing before the relay board's commands have
  // ended, so those cannot have waited for the meter.
  std::promise<void> relay_done;
  const std::shared_future<void> relay_finished = relay_done.get_future().share();
  // The meter's answers are written 300 ms late and only after the relay commands have finished,
  // so a relay answer cannot have waited for the meter.
  meter.set_reply([&meter, relay_finished](const std::string& line) {
    meter.peer().write_when(relay_finished, 300ms, meter.behave(line));
    return std::string();
  });

  const auto start = Clock::now();
  auto fetch = invoke("bk2831e_fetch");
  // The identity line and the fetch's line have arrived, so the fetch now holds the meter.
  EXPECT_TRUE(meter.wait_for_lines(2));  // the fetch holds the meter
  // Each command is queued behind the ones before it before the next is issued.
  auto queued = [this](std::uint64_t count) {
    // queued counts the holder and its waiters, so each count confirms the previous command is in
    // line.
    return qm::test::eventually([&] { return state_->multimeter.queued() == count; });
  };
  auto set_function = invoke("bk2831e_set_function", {{"function", "RES"}});
  EXPECT_TRUE(queued(2));
  auto disconnect = invoke("disconnect_bk2831e");
  EXPECT_TRUE(queued(3));
  auto fetch_after = invoke("bk2831e_fetch");
  EXPECT_TRUE(queued(4));
  auto relay = invoke("relay_board_close", json::parse(R"({"relay":3})"));
  auto relay_all = invoke("relay_board_open_all");

  // Both relay answers are awaited before the meter is released, which only ends if the relay
  // board ran independently.
  const Outcome r = relay.get();
  const Outcome ra = relay_all.get();
  relay_done.set_value();
  const Outcome f = fetch.get();
  const Outcome s = set_function.get();
  const Outcome d = disconnect.get();
  const Outcome fa = fetch_after.get();
  EXPECT_TRUE(r.ok && ra.ok && f.ok && s.ok && d.ok) << r.error << ra.error << f.error << s.error << d.error;
  // The relay board did not wait for the meter.
  EXPECT_LT(r.at, f.at);
  // The meter's commands ran one after another in the order they were issued.
  EXPECT_GE(f.at - start, 300ms);
  // The set_function, queued behind the fetch, answered after it.
  EXPECT_LT(f.at, s.at);
  // Two late answers of 300 ms each, one for :FUNC? and one for :FUNC RES.
  EXPECT_GE(s.at - f.at, 600ms);  // its :FUNC? and :FUNC RES each answered late
  // The disconnect waited until the meter's last answer (the late echo of :FUNC RES) had come.
  EXPECT_GT(d.at, meter.peer().sent().back().at);
  // The fetch queued behind the disconnect finds the slot already empty.
  EXPECT_FALSE(fa.ok);
  EXPECT_EQ(fa.error, "BK2831E is not connected");
  // No fetch line follows the disconnect.
  EXPECT_EQ(meter.line_texts(), (std::vector<std::string>{"*IDN?", ":FETC?", ":FUNC?", ":FUNC RES"}));
}

TEST_F(CommandsTest, ListSerialPortsRunsInline) {
  Outcome o;
  auto responder = std::make_shared<PromiseResponder>();
  auto future = responder->future();
  qm::test::PtyPeer port;
  // Dispatched directly to check the future before any waiting.
  qm::dispatch_command(table_, app_,
                       shell::Invocation{"list_serial_ports", json{{"prefix", port.path()}}, nullptr, responder});
  // A synchronous command has answered before dispatch returns.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  // The prefix is the pty's own path, so the listing holds just that path.
  EXPECT_EQ(future.get().value, json::array({port.path()}));
  // No port path starts with "COM" here, so the answer is an empty array.
  EXPECT_EQ(result("list_serial_ports", {{"prefix", "COM"}}), "[]");
}

// Once the window is asked to close: the supply's output may go off but not on, and no instrument is
// connected any more.
TEST_F(CommandsTest, AClosingWindowKeepsTheOutputOffAndConnectsNothing) {
  qm::test::SupplySim supply;
  qm::test::BoardSim board;
  ASSERT_EQ(result("connect_hm310p", {{"path", supply.path()}}), "null");
  ASSERT_EQ(result("hm310p_set_output", {{"on", true}}), "null");
  // Set directly, so the test can check that switching the output off clears it.
  state_->supply_notice.set("may still be on");
  state_->closing = true;
  const std::size_t before = supply.request_count();
  EXPECT_EQ(result("hm310p_set_output", {{"on", true}}),
            "HM310P set output: the window is closing: the output stays off");
  // The refusal comes before any request reaches the supply.
  EXPECT_EQ(supply.request_count(), before);
  EXPECT_EQ(result("hm310p_set_output", {{"on", false}}), "null");
  // Switching off still works while closing, and the output register reads 0.
  EXPECT_EQ(supply.register_value(0x0001), 0);
  EXPECT_FALSE(state_->supply_notice.text());
  // A connect is refused at once while closing, and the board's slot stays empty.
  EXPECT_EQ(result("connect_relay_board", {{"path", board.path()}}), "connect relay board: the window is closing");
  EXPECT_EQ(result("relay_board_open_all"), "relay board is not connected");
}
