// The commands a calibration page tells the bench's safety keeper through: its run, which a close
// request lets wind down first, and what it must tell the operator about the supply.
#include "bench_run_commands.hpp"

#include "instrument_state.hpp"

namespace qm {

void register_bench_run_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("begin_bench_run", K::Asynchronous, [](CommandContext& c) {
    auto& state = c.state<InstrumentState>();
    if (state.closing) throw CommandError("the window is closing: no calibration can start");
    state.run.begin();
    return json(nullptr);
  });
  table.add("end_bench_run", K::Asynchronous, [](CommandContext& c) {
    c.state<InstrumentState>().run.end(c.args.text("notRestored"));
    return json(nullptr);
  });
  // Set when the supply's output could not be switched off: the next page tells the operator.
  table.add("read_bench_notice", K::Asynchronous, [](CommandContext& c) {
    const auto text = c.state<InstrumentState>().supply_notice.text();
    return text ? json(*text) : json(nullptr);
  });
}

}  // namespace qm
