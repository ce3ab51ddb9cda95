#pragma once
// An instrument's commands as a table: its connection (connect, disconnect) and one row per operation,
// registered by one loop.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "instrument_port.hpp"
#include "instrument_state.hpp"
#include "slot_commands.hpp"

namespace qm {

// How one instrument is reached: its slot, the commands that fill and empty it, the texts its failures
// carry, and how its port is opened.
template <class Client, class Error, class Timings>
struct InstrumentConnection {
  InstrumentSlot<Client> InstrumentState::*slot;
  std::string_view connect;
  std::string_view disconnect;
  std::string_view connect_context;
  std::string_view not_connected;
  unsigned baud_rate;
  Timings InstrumentTimings::*timings;
  // The driver's error for a port that would not open, so its text reads like the driver's others.
  Error (*port_error)(const std::system_error& error);
};

// The value a reader of no arguments gives.
struct NoArguments {};

inline NoArguments no_arguments(const Args&) { return {}; }

inline auto boolean_argument(std::string_view key) {
  return [key](const Args& args) { return args.boolean(key); };
}
inline auto number_argument(std::string_view key) {
  return [key](const Args& args) { return args.number(key); };
}
inline auto u8_argument(std::string_view key) {
  return [key](const Args& args) { return unsigned{args.u8(key)}; };
}

// One operation command: its name, the reader of its arguments, the context its driver's failures are
// prefixed with (a text, or made from the arguments), and the call on the connected client (answering
// null when it returns nothing).
template <class Client>
struct Operation {
  // One invocation with its arguments read: its failure context and its call.
  struct Bound {
    std::string context;
    std::function<json(Client&)> call;
  };

  template <class Read, class Context, class Call>
  Operation(std::string_view command, Read read, Context context, Call call)
      : name(command), bind([read, context, call](const Args& args) {
          auto value = read(args);
          std::string text = context_text(context, value);
          return Bound{std::move(text),
                       [call, value = std::move(value)](Client& client) { return answer(call, client, value); }};
        }) {}

  std::string_view name;
  // Reads the arguments before the slot is locked: a bad argument fails at once and reaches no instrument.
  std::function<Bound(const Args&)> bind;

 private:
  template <class Context, class Value>
  static std::string context_text(const Context& context, const Value& value) {
    if constexpr (std::is_invocable_v<const Context&, const Value&>) {
      return context(value);
    } else {
      return std::string(std::string_view(context));
    }
  }

  template <class Call, class Value>
  static json answer(const Call& call, Client& client, const Value& value) {
    if constexpr (std::is_void_v<std::invoke_result_t<const Call&, Client&, const Value&>>) {
      call(client, value);
      return json(nullptr);
    } else {
      return json(call(client, value));
    }
  }
};

// Registers the instrument's connect and disconnect commands and its operations, all asynchronous: each
// waits for the instrument's slot.
template <class Client, class Error, class Timings>
void add_instrument_commands(CommandTable& table, const InstrumentConnection<Client, Error, Timings>& instrument,
                             std::span<const Operation<std::type_identity_t<Client>>> operations) {
  table.add(std::string(instrument.connect), CommandKind::Asynchronous, [instrument](CommandContext& c) {
    const std::string path = c.args.text("path");
    auto& state = c.state<InstrumentState>();
    if (state.closing) throw CommandError(std::string(instrument.connect_context) + "the window is closing");
    with_context<Error>(instrument.connect_context, [&] {
      connect_slot(state.*instrument.slot, [&] {
        boost::asio::serial_port port = [&] {
          try {
            return open_instrument_port(path, instrument.baud_rate);
          } catch (const std::system_error& e) {
            throw instrument.port_error(e);
          }
        }();
        auto client = Client::connect(std::move(port), state.timings.*instrument.timings);
        // A close asked for meanwhile: the port goes again at once.
        if (state.closing) throw CommandError(std::string(instrument.connect_context) + "the window is closing");
        return client;
      });
    });
    return json(nullptr);
  });
  table.add(std::string(instrument.disconnect), CommandKind::Asynchronous, [instrument](CommandContext& c) {
    disconnect_slot(c.state<InstrumentState>().*instrument.slot);
    return json(nullptr);
  });
  for (const Operation<Client>& operation : operations) {
    table.add(std::string(operation.name), CommandKind::Asynchronous,
              [instrument, bind = operation.bind](CommandContext& c) {
                const auto bound = bind(c.args);
                auto& slot = c.state<InstrumentState>().*instrument.slot;
                return operate_slot(slot, instrument.not_connected, [&](Client& client) {
                  return with_context<Error>(bound.context, [&] { return bound.call(client); });
                });
              });
  }
}

}  // namespace qm
