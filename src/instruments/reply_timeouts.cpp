#include "reply_timeouts.hpp"

#include <charconv>

#include "core/environment.hpp"

namespace qm {

unsigned reply_timeout_factor() {
  const auto text = env_text("MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR");
  if (!text) return 1;
  unsigned factor = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), factor);
  if (error != std::errc() || end != text->data() + text->size() || factor < 1 || factor > 100) return 1;
  return factor;
}

bk2831e::ScpiTimings meter_timings() {
  bk2831e::ScpiTimings timings;
  timings.line_timeout *= reply_timeout_factor();
  return timings;
}

hm310p::ModbusTimings supply_timings() {
  hm310p::ModbusTimings timings;
  timings.response_timeout *= reply_timeout_factor();
  return timings;
}

relay_board::RelayBoardTimings relay_board_timings() {
  relay_board::RelayBoardTimings timings;
  timings.reply_timeout *= reply_timeout_factor();
  return timings;
}

}  // namespace qm
