// The table of every own command. Each subsystem adds its commands here, in the order of the table.
#include "commands.hpp"

#include "discovery/discovered_devices_command.hpp"
#include "discovery/name_resolution.hpp"
#include "host/machine_commands.hpp"
#include "host/settings_commands.hpp"
#include "host/wait_for_port.hpp"
#include "instruments/bench_run_commands.hpp"
#include "instruments/instrument_commands.hpp"
#include "report/report_commands.hpp"
#include "upload/upload_commands.hpp"

namespace qm {

CommandTable build_command_table() {
  CommandTable table;
  register_settings_commands(table);
  register_machine_commands(table);
  register_discovered_devices_command(table);
  register_port_wait_commands(table);
  register_discovery_commands(table);
  register_upload_commands(table);
  register_instrument_commands(table);
  register_bench_run_commands(table);
  register_report_commands(table);
  return table;
}

}  // namespace qm
