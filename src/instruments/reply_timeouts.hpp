#pragma once
// The instruments' reply time-outs. MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR (a whole number from 1 to
// 100; anything else counts as 1) stretches them: simulated instruments on a busy test machine may take
// longer than real ones to answer. Pauses and settle times stay as they are.
#include "bk2831e/transport.hpp"
#include "hm310p/modbus.hpp"
#include "relay_board/client.hpp"

namespace qm {

unsigned reply_timeout_factor();
bk2831e::ScpiTimings meter_timings();
hm310p::ModbusTimings supply_timings();
relay_board::RelayBoardTimings relay_board_timings();

}  // namespace qm
