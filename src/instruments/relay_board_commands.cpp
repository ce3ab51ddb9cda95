// The relay board's commands.
#include "instrument_command_table.hpp"
#include "relay_board/error.hpp"

namespace qm {
namespace {

using relay_board::RelayBoardClient;
using relay_board::RelayBoardError;

// A failure names the relay it was about.
auto relay_context(std::string_view action) {
  // The lambda captures the view, not a copy, so the text must outlive it; every call here passes
  // a string literal.
  return [action](unsigned relay) { return "relay board " + std::string(action) + " " + std::to_string(relay) + ": "; };
}

// Arguments of relay_board_set, parsed together so that one failure prefix can name the relay.
struct RelayState {
  unsigned relay;
  bool closed;
};

// A braced list reads left to right: a bad relay is reported before a missing state.
RelayState relay_state_arguments(const Args& args) { return {args.u8("relay"), args.boolean("closed")}; }

// An open failure is reported as the relay board's I/O error at the step "open serial port".
RelayBoardError board_port_error(const std::system_error& e) { return RelayBoardError::io("open serial port", e); }

// Ties the relay board's slot, command names, texts, baud rate and timings together for
// add_instrument_commands.
constexpr InstrumentConnection board{
    .slot = &InstrumentState::relay_board,
    .connect = "connect_relay_board",
    .disconnect = "disconnect_relay_board",
    .connect_context = "connect relay board: ",
    .not_connected = "relay board is not connected",
    .baud_rate = relay_board::baud_rate,
    .timings = &InstrumentTimings::relay_board,
    .port_error = board_port_error,
};

}  // namespace

void register_relay_board_commands(CommandTable& table) {
  using B = RelayBoardClient;
  // Each entry gives a command name, its argument parser, a failure prefix (fixed text or built
  // from the parsed arguments), and the call made on the connected client.
  const Operation<B> operations[] = {
      {"relay_board_open", u8_argument("relay"), relay_context("open"), [](B& b, unsigned relay) { b.open(relay); }},
      {"relay_board_close", u8_argument("relay"), relay_context("close"), [](B& b, unsigned relay) { b.close(relay); }},
      {"relay_board_set", relay_state_arguments, [](const RelayState& s) { return relay_context("set")(s.relay); },
       [](B& b, const RelayState& s) { b.set(s.relay, s.closed); }},
      {"relay_board_open_all", no_arguments, "relay board open all: ", [](B& b, NoArguments) { b.open_all(); }},
  };
  add_instrument_commands(table, board, operations);
}

}  // namespace qm
