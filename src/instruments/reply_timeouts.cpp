/*
 * Builds each driver's default timings and multiplies only its reply time-out by the factor;
 * factor 1 leaves the defaults.
 */
#include "reply_timeouts.hpp"

namespace qm {

bk2831e::ScpiTimings meter_timings(unsigned factor) {
  bk2831e::ScpiTimings timings;
  timings.line_timeout *= factor;
  return timings;
}

hm310p::ModbusTimings supply_timings(unsigned factor) {
  hm310p::ModbusTimings timings;
  timings.response_timeout *= factor;
  return timings;
}

relay_board::RelayBoardTimings relay_board_timings(unsigned factor) {
  relay_board::RelayBoardTimings timings;
  timings.reply_timeout *= factor;
  return timings;
}

}  // namespace qm
