#pragma once
// The three bench instruments' slots, shared by every instrument command for the life of the process.
#include <atomic>

#include "bench_run.hpp"
#include "bk2831e/client.hpp"
#include "hm310p/client.hpp"
#include "instrument_slot.hpp"
#include "relay_board/client.hpp"
#include "reply_timeouts.hpp"
#include "supply_notice.hpp"

namespace qm {

// The drivers' time-outs at connection: the instruments' own (stretched by the time-out factor of the
// environment), unless a test gives its simulators longer.
struct InstrumentTimings {
  bk2831e::ScpiTimings multimeter = meter_timings();
  hm310p::ModbusTimings power_supply = supply_timings();
  relay_board::RelayBoardTimings relay_board = relay_board_timings();
};

struct InstrumentState {
  InstrumentTimings timings;
  InstrumentSlot<bk2831e::Bk2831eClient> multimeter;
  InstrumentSlot<hm310p::Hm310pClient> power_supply;
  InstrumentSlot<relay_board::RelayBoardClient> relay_board;
  // From the window's close request on: no instrument is connected and the supply's output stays off.
  std::atomic<bool> closing{false};
  SupplyNotice supply_notice;
  BenchRun run;
};

}  // namespace qm
