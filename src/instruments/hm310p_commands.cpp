// The power supply's commands.
#include "hm310p/error.hpp"
#include "instrument_port.hpp"
#include "instrument_state.hpp"
#include "reply_timeouts.hpp"
#include "slot_commands.hpp"

namespace qm {
namespace {

using hm310p::Hm310pClient;
using hm310p::Hm310pError;

constexpr std::string_view not_connected = "HM310P is not connected";

template <class Operation>
json operate(CommandContext& c, std::string_view context, Operation&& operation) {
  return operate_slot(c.state<InstrumentState>().power_supply, not_connected, [&](Hm310pClient& client) {
    return with_context<Hm310pError>(context, [&] { return operation(client); });
  });
}

json status_json(const hm310p::ProtectionFlags& flags) {
  json status = json::object();
  status["lock"] = flags.lock;
  status["beep"] = flags.beep;
  status["ovp"] = flags.ovp;
  status["ocp"] = flags.ocp;
  status["opp"] = flags.opp;
  return status;
}

}  // namespace

void register_hm310p_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("connect_hm310p", K::Asynchronous, [](CommandContext& c) {
    const std::string path = c.args.text("path");
    with_context<Hm310pError>("connect HM310P: ", [&] {
      connect_slot(c.state<InstrumentState>().power_supply, [&] {
        boost::asio::serial_port port = [&] {
          try {
            return open_instrument_port(path, hm310p::baud_rate);
          } catch (const std::system_error& e) {
            throw Hm310pError::io("open serial port", e);
          }
        }();
        return Hm310pClient::connect(std::move(port), supply_timings());
      });
    });
    return json(nullptr);
  });
  table.add("disconnect_hm310p", K::Asynchronous, [](CommandContext& c) {
    disconnect_slot(c.state<InstrumentState>().power_supply);
    return json(nullptr);
  });
  table.add("hm310p_set_output", K::Asynchronous, [](CommandContext& c) {
    const bool on = c.args.boolean("on");
    return operate(c, "HM310P set output: ", [&](Hm310pClient& client) {
      client.set_output(on);
      return json(nullptr);
    });
  });
  table.add("hm310p_set_voltage", K::Asynchronous, [](CommandContext& c) {
    const double volts = c.args.number("volts");
    return operate(c, "HM310P set voltage: ", [&](Hm310pClient& client) {
      client.set_voltage(volts);
      return json(nullptr);
    });
  });
  table.add("hm310p_set_current", K::Asynchronous, [](CommandContext& c) {
    const double amps = c.args.number("amps");
    return operate(c, "HM310P set current: ", [&](Hm310pClient& client) {
      client.set_current(amps);
      return json(nullptr);
    });
  });
  table.add("hm310p_set_ocp", K::Asynchronous, [](CommandContext& c) {
    const double amps = c.args.number("amps");
    return operate(c, "HM310P set OCP: ", [&](Hm310pClient& client) {
      client.set_ocp(amps);
      return json(nullptr);
    });
  });
  table.add("hm310p_set_ocp_enabled", K::Asynchronous, [](CommandContext& c) {
    const bool enabled = c.args.boolean("enabled");
    return operate(c, "HM310P set OCP enabled: ", [&](Hm310pClient& client) {
      client.set_ocp_enabled(enabled);
      return json(nullptr);
    });
  });
  table.add("hm310p_get_status", K::Asynchronous, [](CommandContext& c) {
    return operate(c, "HM310P get status: ", [](Hm310pClient& client) { return status_json(client.get_status()); });
  });
}

}  // namespace qm
