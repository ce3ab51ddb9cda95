// The table of every own command. Each subsystem adds its commands here, in the order of the table.
#include "commands.hpp"

#include "discovery/name_resolution.hpp"
#include "host/sync_commands.hpp"
#include "host/wait_for_port.hpp"
#include "instruments/instrument_commands.hpp"
#include "report/report_commands.hpp"
#include "upload/upload_commands.hpp"

namespace qm {

CommandTable build_command_table() {
  CommandTable table;
  register_sync_commands(table);
  register_port_wait_commands(table);
  register_discovery_commands(table);
  register_upload_commands(table);
  register_instrument_commands(table);
  register_report_commands(table);
  return table;
}

}  // namespace qm
