/*
 * Registers the router's instrument commands: a synchronous serial-port listing, an asynchronous
 * command that empties all three slots, and then each instrument's connection and operation
 * commands.
 */
#include "instrument_commands.hpp"

#include "instrument_state.hpp"
#include "serial_ports.hpp"
#include "slot_commands.hpp"

namespace qm {

void register_instrument_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("list_serial_ports", K::Synchronous, [](CommandContext& c) {
    const std::string prefix = c.args.text("prefix");
    try {
      // A system_error from the listing becomes a CommandError prefixed with "list serial ports:
      // ".
      return json(list_serial_ports(prefix));
    } catch (const std::system_error& e) {
      throw CommandError("list serial ports: " + std::string(e.what()));
    }
  });
  table.add("disconnect_all_instruments", K::Asynchronous, [](CommandContext& c) {
    auto& state = c.state<InstrumentState>();
    // One lock at a time; the ports close after every slot is empty.
    auto multimeter = state.multimeter.take();
    auto power_supply = state.power_supply.take();
    auto relay_board = state.relay_board.take();
    // The taken clients are destroyed in this order only after all three takes returned.
    multimeter.reset();
    power_supply.reset();
    relay_board.reset();
    return json(nullptr);
  });
  register_bk2831e_commands(table);
  register_hm310p_commands(table);
  register_relay_board_commands(table);
}

}  // namespace qm
