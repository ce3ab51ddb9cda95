// The power supply's commands.
#include "hm310p/error.hpp"
#include "instrument_command_table.hpp"

namespace qm {
namespace {

using hm310p::Hm310pClient;
using hm310p::Hm310pError;

// Copies the five protection flags under fixed keys; the end-to-end test expects lock and ocp true
// after it sets status register 0x0002 to 0x0009.
json status_json(const hm310p::ProtectionFlags& flags) {
  json status = json::object();
  status["lock"] = flags.lock;
  status["beep"] = flags.beep;
  status["ovp"] = flags.ovp;
  status["ocp"] = flags.ocp;
  status["opp"] = flags.opp;
  return status;
}

// Adds "open serial port" so a missing path reads "connect HM310P: open serial port: No such file
// or directory".
Hm310pError supply_port_error(const std::system_error& e) { return Hm310pError::io("open serial port", e); }

// Fixed description of the power supply's connection; add_instrument_commands copies it into each
// command, and set_output below reuses its not_connected text.
constexpr InstrumentConnection supply{
    .slot = &InstrumentState::power_supply,
    .connect = "connect_hm310p",
    .disconnect = "disconnect_hm310p",
    .connect_context = "connect HM310P: ",
    .not_connected = "HM310P is not connected",
    .baud_rate = hm310p::baud_rate,
    .timings = &InstrumentTimings::power_supply,
    .port_error = supply_port_error,
};

}  // namespace

// Registers the supply's table-driven commands, then set_output by hand because it must read
// InstrumentState's closing flag and clear supply_notice while holding the slot.
void register_hm310p_commands(CommandTable& table) {
  using P = Hm310pClient;
  // Rows whose calls return nothing answer null; get_status answers the flag object.
  const Operation<P> operations[] = {
      {"hm310p_set_voltage", number_argument("volts"),
       "HM310P set voltage: ", [](P& p, double volts) { p.set_voltage(volts); }},
      {"hm310p_set_current", number_argument("amps"),
       "HM310P set current: ", [](P& p, double amps) { p.set_current(amps); }},
      {"hm310p_set_ocp", number_argument("amps"), "HM310P set OCP: ", [](P& p, double amps) { p.set_ocp(amps); }},
      {"hm310p_set_ocp_enabled", boolean_argument("enabled"),
       "HM310P set OCP enabled: ", [](P& p, bool enabled) { p.set_ocp_enabled(enabled); }},
      {"hm310p_get_status", no_arguments,
       "HM310P get status: ", [](P& p, NoArguments) { return status_json(p.get_status()); }},
  };
  add_instrument_commands(table, supply, operations);
  // The "on" argument is read before the slot is waited for, so a missing or mistyped key fails
  // without touching the supply.
  table.add("hm310p_set_output", CommandKind::Asynchronous, [](CommandContext& c) {
    const bool on = c.args.boolean("on");
    auto& state = c.state<InstrumentState>();
    // An empty slot fails with "HM310P is not connected" before the closing check is reached.
    return operate_slot(state.power_supply, supply.not_connected, [&](P& p) {
      // Checked under the slot's hold, which the close request's own switching off waits for.
      if (on && state.closing) throw CommandError("HM310P set output: the window is closing: the output stays off");
      // Driver failures get the "HM310P set output: " prefix, as in the modbus-exception case of
      // the end-to-end test.
      with_context<Hm310pError>("HM310P set output: ", [&] { p.set_output(on); });
      // Reached only after set_output returned; a failure throws past it and the notice stays as
      // it was.
      state.supply_notice.clear();
      return json(nullptr);
    });
  });
}

}  // namespace qm
