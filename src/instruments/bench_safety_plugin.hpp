#pragma once
// Keeps the bench safe when the page that drove it goes away (a crash, a reload), when the window is
// asked to close, and when the program ends: the supply's output is switched off and every instrument
// slot emptied, so no port stays held and no output stays live with nobody left to switch it off. A
// close asked for during a calibration run first lets the page stop the run and wind the unit and the
// bench down, within a bound; past it every jig relay is opened here.
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "instrument_state.hpp"
#include "shell/plugin.hpp"

namespace qm {

// Sent to the pages when the window is asked to close during a run: the page stops it.
inline constexpr std::string_view close_requested_event = "qm4200-close-requested";

// Sent to the pages with the notice's text when the supply's output could not be switched off as a
// page went away: the calibration page tells the operator.
inline constexpr std::string_view bench_notice_event = "qm4200-bench-notice";

// How long a close waits for a run to wind down; the factor that stretches the instruments' reply
// time-outs stretches it alike.
std::chrono::milliseconds calibration_close_wait(unsigned timeout_factor = 1);

// Switches the supply's output off when one is connected (a second try when the first write is not
// taken), then empties all three slots. Waits for a command running on a slot to end first, for at most
// `slot_wait` when one is given: a slot still busy then is left to the end of the process, which closes
// its port. Logs what it did, and leaves a notice for the next page when the output may still be on;
// never throws.
void make_bench_safe(InstrumentState& state, std::string_view why,
                     std::optional<std::chrono::milliseconds> slot_wait = std::nullopt);

std::shared_ptr<shell::Plugin> bench_safety_plugin(std::shared_ptr<InstrumentState> state,
                                                   std::chrono::milliseconds close_wait = calibration_close_wait());

}  // namespace qm
