#pragma once
// Keeps the bench safe when the page that drove it goes away (a crash, a reload) or the program ends:
// the supply's output is switched off and every instrument slot emptied, so no port stays held and no
// output stays live with nobody left to switch it off.
#include <memory>

#include "instrument_state.hpp"
#include "shell/plugin.hpp"

namespace qm {

// Switches the supply's output off when one is connected, then empties all three slots. Waits for a
// command running on a slot to end first. Logs what it did; never throws.
void make_bench_safe(InstrumentState& state, std::string_view why);

std::shared_ptr<shell::Plugin> bench_safety_plugin(std::shared_ptr<InstrumentState> state);

}  // namespace qm
