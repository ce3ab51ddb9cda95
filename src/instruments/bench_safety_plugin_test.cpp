// Making the bench safe when its page is gone, when the window closes and when the program ends, against
// simulated instruments on ptys.
#include "bench_safety_plugin.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "board_sim.hpp"
#include "instrument_port.hpp"
#include "meter_sim.hpp"
#include "supply_sim.hpp"
#include "support/instrument_timings.hpp"
#include "support/log_capture.hpp"
#include "support/patience.hpp"
#include "support/plugin_fakes.hpp"

using namespace std::chrono_literals;
using qm::test::eventually;

namespace {

// A supply that refuses a write answers with an exception at once.

bool is_write(const std::string& request) { return static_cast<unsigned char>(request[1]) == 0x06; }
const std::string refused_write = qm::test::with_crc(qm::test::hex_bytes("01 86 04"));

// The three instruments connected, as a run leaves them, with the supply's output on.
class Bench : public ::testing::Test {
 protected:
  Bench() {
    qm::test::capture_log(qm::Level::Debug);
    state_->multimeter.with_locked([&](auto& c) {
      c = bk2831e::Bk2831eClient::connect(qm::open_instrument_port(meter_.path(), bk2831e::baud_rate),
                                          qm::test::patient_timings().multimeter);
    });
    state_->power_supply.with_locked([&](auto& c) {
      c = hm310p::Hm310pClient::connect(qm::open_instrument_port(supply_.path(), hm310p::baud_rate),
                                        qm::test::patient_timings().power_supply);
    });
    state_->relay_board.with_locked([&](auto& c) {
      c = relay_board::RelayBoardClient::connect(qm::open_instrument_port(board_.path(), relay_board::baud_rate),
                                                 qm::test::patient_timings().relay_board);
    });
    supply_.set_register(0x0001, 1);
  }

  bool slots_empty() {
    bool empty = true;
    state_->multimeter.with_locked([&](auto& c) { empty = empty && !c; });
    state_->power_supply.with_locked([&](auto& c) { empty = empty && !c; });
    state_->relay_board.with_locked([&](auto& c) { empty = empty && !c; });
    return empty;
  }
  bool ports_closed() {
    return meter_.peer().slave_closed() && supply_.peer().slave_closed() && board_.peer().slave_closed();
  }
  std::size_t output_off_writes() {
    std::size_t n = 0;
    for (const auto& r : supply_.request_hex()) n += r == "01 06 00 01 00 00 D8 0A";
    return n;
  }

  // A close request as the shell makes it: the hooks run, then the gate is sealed.
  std::shared_ptr<shell::CloseGate> request_close(shell::Plugin& plugin,
                                                  std::shared_ptr<shell::CloseGate> gate = nullptr) {
    if (!gate)
      gate = std::make_shared<shell::CloseGate>(
          [this](auto work) {
            opened_.set_value();
            (void)work;
          },
          [] {});
    plugin.on_window_event(host_, window_, shell::WindowEvent{shell::WindowEventKind::CloseRequested, gate});
    gate->seal();
    return gate;
  }
  bool window_let_go() { return opened_future_.wait_for(qm::test::patient_limit) == std::future_status::ready; }

  qm::test::MeterSim meter_;
  qm::test::SupplySim supply_;
  qm::test::BoardSim board_;
  std::shared_ptr<qm::InstrumentState> state_ = std::make_shared<qm::InstrumentState>();
  qm::test::FakePluginHost host_;
  qm::test::FakeWindow window_;
  std::promise<void> opened_;
  std::future<void> opened_future_ = opened_.get_future();
};

TEST_F(Bench, SwitchesTheSupplyOffAndClosesEveryPort) {
  const std::size_t before = supply_.request_count();
  qm::make_bench_safe(*state_, "test");

  const auto requests = supply_.request_hex();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back(), "01 06 00 01 00 00 D8 0A");
  EXPECT_EQ(supply_.register_value(0x0001), 0);
  EXPECT_TRUE(ports_closed());
  EXPECT_TRUE(slots_empty());
  EXPECT_TRUE(qm::test::log_has("WARN test: HM310P output switched off, instrument connections closed"));
  EXPECT_FALSE(state_->supply_notice.text());
}

TEST(BenchSafety, WithNothingConnectedDoesNothing) {
  qm::InstrumentState state;
  qm::make_bench_safe(state, "test");
  state.multimeter.with_locked([](auto& c) { EXPECT_EQ(c, nullptr); });
}

// A supply that takes no write: the log says so, a second write is tried, and the next page is told.
TEST_F(Bench, ASupplyThatTakesNoWriteIsReportedAsPerhapsStillOn) {
  supply_.set_reply(
      [this](const std::string& request) { return is_write(request) ? refused_write : supply_.behave(request); });
  qm::make_bench_safe(*state_, "the page went away");

  EXPECT_EQ(output_off_writes(), 2u);
  EXPECT_EQ(supply_.register_value(0x0001), 1);
  EXPECT_EQ(qm::test::log_count("HM310P output switched off"), 0);
  EXPECT_EQ(qm::test::log_count("the page went away: could not switch the HM310P output off ("), 1);
  EXPECT_EQ(qm::test::log_count("the page went away: could not switch the HM310P output off: it may still be on ("), 1);
  EXPECT_TRUE(
      qm::test::log_has("ERROR the page went away: instrument connections closed; the HM310P output may still "
                        "be on"));
  EXPECT_EQ(state_->supply_notice.text().value_or(""),
            "The HM310P output could not be switched off when the page went away: it may still be on. Check the "
            "supply.");
  EXPECT_TRUE(slots_empty());
}

// One lost frame: the second write is taken, and the supply is off.
TEST_F(Bench, ASecondWriteIsTriedWhenTheFirstIsNotTaken) {
  int writes = 0;
  supply_.set_reply([&](const std::string& request) {
    if (is_write(request) && writes++ == 0) return refused_write;
    return supply_.behave(request);
  });
  qm::make_bench_safe(*state_, "test");
  EXPECT_EQ(output_off_writes(), 2u);
  EXPECT_EQ(supply_.register_value(0x0001), 0);
  EXPECT_TRUE(qm::test::log_has("WARN test: HM310P output switched off, instrument connections closed"));
  EXPECT_FALSE(state_->supply_notice.text());
}

// No run under way: the supply goes off and every port is let go at the request itself, and nothing
// holds the window.
TEST_F(Bench, ACloseRequestMakesTheBenchSafeAtOnce) {
  auto plugin = qm::bench_safety_plugin(state_, qm::test::patient_limit);
  auto gate = request_close(*plugin);
  EXPECT_FALSE(gate->held());
  EXPECT_TRUE(window_let_go());
  EXPECT_TRUE(state_->closing);
  EXPECT_TRUE(eventually([&] { return ports_closed(); }));
  EXPECT_EQ(supply_.register_value(0x0001), 0);
  EXPECT_TRUE(slots_empty());
  EXPECT_TRUE(host_.emitted.empty());
}

// A run under way: the supply goes off at once, the page is told and the window held until the page has
// wound the run down; only then are the ports let go.
TEST_F(Bench, ACloseDuringARunWaitsForThePageToWindItDown) {
  auto plugin = qm::bench_safety_plugin(state_, qm::test::patient_limit);
  state_->run.begin();
  auto gate = request_close(*plugin);
  EXPECT_TRUE(gate->held());
  EXPECT_EQ(host_.emitted, std::vector<std::string>{"qm4200-close-requested"});
  EXPECT_TRUE(eventually([&] { return supply_.register_value(0x0001) == 0; }));
  EXPECT_FALSE(board_.peer().slave_closed());

  state_->run.end("");
  EXPECT_TRUE(window_let_go());
  EXPECT_TRUE(ports_closed());
  EXPECT_TRUE(qm::test::log_count("the calibration stopped for the close, and its clean-up restored") == 1);
  EXPECT_FALSE(board_.relay_closed(0));
}

// The page never winds the run down (past the bound), or the operator asks again: every jig relay is
// opened here and the log says what is not restored.
TEST_F(Bench, ARunNotWoundDownIsEndedHere) {
  struct Case {
    const char* name;
    std::chrono::milliseconds bound;
    bool ask_again;
    const char* says;
  };
  for (const Case& c : {Case{"past the bound", 0ms, false, "did not stop within 0 s of the close request"},
                        Case{"asked again", qm::test::patient_limit, true, "the close was asked for again"}}) {
    SCOPED_TRACE(c.name);
    qm::test::BoardSim board;
    state_->closing = false;
    state_->relay_board.with_locked([&](auto& client) {
      client = relay_board::RelayBoardClient::connect(qm::open_instrument_port(board.path(), relay_board::baud_rate),
                                                      qm::test::patient_timings().relay_board);
    });
    board.behave("r45 1");
    board.behave("r43 1");
    auto plugin = qm::bench_safety_plugin(state_, c.bound);
    state_->run.begin();
    std::promise<void> opened;
    auto gate = std::make_shared<shell::CloseGate>([&](auto) { opened.set_value(); }, [] {});
    request_close(*plugin, gate);
    if (c.ask_again) request_close(*plugin, gate);
    ASSERT_EQ(opened.get_future().wait_for(qm::test::patient_limit), std::future_status::ready);
    for (int relay = 0; relay < 50; ++relay) EXPECT_FALSE(board.relay_closed(relay)) << relay;
    EXPECT_EQ(qm::test::log_count(c.says), 1);
    EXPECT_EQ(qm::test::log_count("every jig relay opened here; not restored: the unit's pins, DUT supply, USB power "
                                  "and calibration corrections may be as the run left them"),
              1);
    EXPECT_TRUE(board.peer().slave_closed());
    qm::test::capture_log(qm::Level::Debug);
  }
}

// A command still running on a slot at exit (a connect to a silent meter) keeps neither the process nor
// the other instruments' ports.
TEST_F(Bench, AtExitABusySlotIsLeftToTheEndOfTheProcess) {
  std::promise<void> release;
  std::promise<void> holding;
  std::thread busy([&] {
    state_->multimeter.with_locked([&](auto&) {
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();
  qm::make_bench_safe(*state_, "the program ends", 1ms);
  EXPECT_EQ(supply_.register_value(0x0001), 0);
  EXPECT_TRUE(supply_.peer().slave_closed());
  EXPECT_TRUE(board_.peer().slave_closed());
  EXPECT_FALSE(meter_.peer().slave_closed());
  EXPECT_TRUE(
      qm::test::log_has("WARN the program ends: BK2831E still busy with a command; its port closes with the "
                        "program"));
  release.set_value();
  busy.join();
}

}  // namespace
