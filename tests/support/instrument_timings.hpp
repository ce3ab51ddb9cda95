#pragma once
// The drivers wait for the simulators' answers as long as a test may take: a busy machine must not turn
// a late answer into a time-out. The drivers' own time-outs are their packages' tests' subject.
#include "instruments/instrument_state.hpp"
#include "support/patience.hpp"

namespace qm::test {

inline InstrumentTimings patient_timings() {
  InstrumentTimings t;
  t.multimeter.line_timeout = patient_limit;
  t.power_supply.response_timeout = patient_limit;
  t.relay_board.reply_timeout = patient_limit;
  return t;
}

}  // namespace qm::test
