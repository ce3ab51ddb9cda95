// Making the bench safe when its page is gone, against simulated instruments on ptys.
#include "bench_safety_plugin.hpp"

#include <gtest/gtest.h>

#include "board_sim.hpp"
#include "instrument_port.hpp"
#include "meter_sim.hpp"
#include "supply_sim.hpp"

using namespace std::chrono_literals;

TEST(BenchSafety, SwitchesTheSupplyOffAndClosesEveryPort) {
  qm::test::MeterSim meter;
  qm::test::SupplySim supply;
  qm::test::BoardSim board;
  qm::InstrumentState state;
  state.multimeter.with_locked([&](auto& c) {
    c = bk2831e::Bk2831eClient::connect(qm::open_instrument_port(meter.path(), bk2831e::baud_rate));
  });
  state.power_supply.with_locked(
      [&](auto& c) { c = hm310p::Hm310pClient::connect(qm::open_instrument_port(supply.path(), hm310p::baud_rate)); });
  state.relay_board.with_locked([&](auto& c) {
    c = relay_board::RelayBoardClient::connect(qm::open_instrument_port(board.path(), relay_board::baud_rate));
  });
  supply.set_register(0x0001, 1);
  const std::size_t before = supply.request_count();

  qm::make_bench_safe(state, "test");

  const auto requests = supply.request_hex();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back(), "01 06 00 01 00 00 D8 0A");
  EXPECT_EQ(supply.register_value(0x0001), 0);
  EXPECT_TRUE(meter.peer().slave_closed());
  EXPECT_TRUE(supply.peer().slave_closed());
  EXPECT_TRUE(board.peer().slave_closed());
  state.power_supply.with_locked([](auto& c) { EXPECT_EQ(c, nullptr); });
}

TEST(BenchSafety, WithNothingConnectedDoesNothing) {
  qm::InstrumentState state;
  qm::make_bench_safe(state, "test");
  state.multimeter.with_locked([](auto& c) { EXPECT_EQ(c, nullptr); });
}
