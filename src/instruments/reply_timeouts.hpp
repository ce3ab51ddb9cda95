#pragma once
// The instruments' reply time-outs, stretched by a factor (MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR,
// core/environment.hpp): simulated instruments on a busy test machine may take longer than real ones to
// answer. Pauses and settle times stay as they are.
#include "bk2831e/transport.hpp"
#include "hm310p/modbus.hpp"
#include "relay_board/client.hpp"

namespace qm {

bk2831e::ScpiTimings meter_timings(unsigned factor = 1);
hm310p::ModbusTimings supply_timings(unsigned factor = 1);
relay_board::RelayBoardTimings relay_board_timings(unsigned factor = 1);

}  // namespace qm
