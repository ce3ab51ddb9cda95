#pragma once
// The three bench instruments' slots, shared by every instrument command for the life of the process.
#include "bk2831e/client.hpp"
#include "hm310p/client.hpp"
#include "instrument_slot.hpp"
#include "relay_board/client.hpp"
#include "reply_timeouts.hpp"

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
};

}  // namespace qm
