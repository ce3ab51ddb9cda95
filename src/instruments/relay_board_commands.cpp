// The relay board's commands.
#include "instrument_port.hpp"
#include "instrument_state.hpp"
#include "relay_board/error.hpp"
#include "reply_timeouts.hpp"
#include "slot_commands.hpp"

namespace qm {
namespace {

using relay_board::RelayBoardClient;
using relay_board::RelayBoardError;

constexpr std::string_view not_connected = "relay board is not connected";

template <class Operation>
json operate(CommandContext& c, const std::string& context, Operation&& operation) {
  return operate_slot(c.state<InstrumentState>().relay_board, not_connected, [&](RelayBoardClient& client) {
    with_context<RelayBoardError>(context, [&] { operation(client); });
    return json(nullptr);
  });
}

std::string relay_context(std::string_view action, unsigned relay) {
  return "relay board " + std::string(action) + " " + std::to_string(relay) + ": ";
}

}  // namespace

void register_relay_board_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("connect_relay_board", K::Asynchronous, [](CommandContext& c) {
    const std::string path = c.args.text("path");
    with_context<RelayBoardError>("connect relay board: ", [&] {
      connect_slot(c.state<InstrumentState>().relay_board, [&] {
        boost::asio::serial_port port = [&] {
          try {
            return open_instrument_port(path, relay_board::baud_rate);
          } catch (const std::system_error& e) {
            throw RelayBoardError::io("open serial port", e);
          }
        }();
        return RelayBoardClient::connect(std::move(port), relay_board_timings());
      });
    });
    return json(nullptr);
  });
  table.add("disconnect_relay_board", K::Asynchronous, [](CommandContext& c) {
    disconnect_slot(c.state<InstrumentState>().relay_board);
    return json(nullptr);
  });
  table.add("relay_board_open", K::Asynchronous, [](CommandContext& c) {
    const unsigned relay = c.args.u8("relay");
    return operate(c, relay_context("open", relay), [&](RelayBoardClient& client) { client.open(relay); });
  });
  table.add("relay_board_close", K::Asynchronous, [](CommandContext& c) {
    const unsigned relay = c.args.u8("relay");
    return operate(c, relay_context("close", relay), [&](RelayBoardClient& client) { client.close(relay); });
  });
  table.add("relay_board_set", K::Asynchronous, [](CommandContext& c) {
    const unsigned relay = c.args.u8("relay");
    const bool closed = c.args.boolean("closed");
    return operate(c, relay_context("set", relay), [&](RelayBoardClient& client) { client.set(relay, closed); });
  });
  table.add("relay_board_open_all", K::Asynchronous, [](CommandContext& c) {
    return operate(c, "relay board open all: ", [](RelayBoardClient& client) { client.open_all(); });
  });
}

}  // namespace qm
