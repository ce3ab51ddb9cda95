#pragma once
// How every instrument command uses its slot: connect, operate, disconnect.
#include <memory>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/router.hpp"
#include "instrument_slot.hpp"

namespace qm {

// Locks the slot, releases the old client (closing its port before the new open), then fills the slot
// with what `open_client` builds. Whatever `open_client` throws leaves the slot empty.
template <class Client, class Open>
void connect_slot(InstrumentSlot<Client>& slot, Open&& open_client) {
  slot.with_locked([&](std::unique_ptr<Client>& client) {
    client.reset();
    client = open_client();
  });
}

// Runs `operation` on the connected client with the slot locked; an empty slot fails with the bare
// `not_connected` text and nothing is sent.
template <class Client, class Operation>
decltype(auto) operate_slot(InstrumentSlot<Client>& slot, std::string_view not_connected, Operation&& operation) {
  return slot.with_locked([&](std::unique_ptr<Client>& client) -> decltype(auto) {
    if (!client) throw CommandError(std::string(not_connected));
    return operation(*client);
  });
}

// Empties the slot; the client (and its port) is released after the lock is gone. Never fails.
template <class Client>
void disconnect_slot(InstrumentSlot<Client>& slot) {
  std::unique_ptr<Client> client = slot.take();
  client.reset();
}

// Runs `action`, turning the driver's error `Error` into the command's failure text: context + message.
template <class Error, class Action>
decltype(auto) with_context(std::string_view context, Action&& action) {
  try {
    return action();
  } catch (const Error& e) {
    throw CommandError(std::string(context) + e.what());
  }
}

void register_bk2831e_commands(CommandTable& table);
void register_hm310p_commands(CommandTable& table);
void register_relay_board_commands(CommandTable& table);

}  // namespace qm
