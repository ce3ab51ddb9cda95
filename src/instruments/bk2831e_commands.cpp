// The multimeter's commands.
#include <cmath>

#include "bk2831e/error.hpp"
#include "instrument_port.hpp"
#include "instrument_state.hpp"
#include "reply_timeouts.hpp"
#include "slot_commands.hpp"

namespace qm {
namespace {

using bk2831e::Bk2831eClient;
using bk2831e::Bk2831eError;

constexpr std::string_view not_connected = "BK2831E is not connected";

bk2831e::MeasurementFunction parse_function_argument(const std::string& text) {
  if (auto function = bk2831e::parse_function_reply(text)) return *function;
  throw CommandError("invalid BK2831E function: " + text);
}

// A number of power-line cycles is finite, although the number syntax also reads infinity and NaN.
bk2831e::RangeValue parse_nplc_argument(const std::string& text) {
  const auto value = bk2831e::parse_range_value(text);
  if (value && (value->kind != bk2831e::RangeValue::Kind::Number || std::isfinite(value->number))) return *value;
  throw CommandError("invalid NPLC value: " + text);
}

// An operation on the connected meter, its failures behind `context`.
template <class Operation>
json operate(CommandContext& c, std::string_view context, Operation&& operation) {
  return operate_slot(c.state<InstrumentState>().multimeter, not_connected, [&](Bk2831eClient& client) {
    return with_context<Bk2831eError>(context, [&] { return operation(client); });
  });
}

}  // namespace

void register_bk2831e_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("connect_bk2831e", K::Asynchronous, [](CommandContext& c) {
    const std::string path = c.args.text("path");
    with_context<Bk2831eError>("connect BK2831E: ", [&] {
      connect_slot(c.state<InstrumentState>().multimeter, [&] {
        boost::asio::serial_port port = [&] {
          try {
            return open_instrument_port(path, bk2831e::baud_rate);
          } catch (const std::system_error& e) {
            throw Bk2831eError::io(e);
          }
        }();
        return Bk2831eClient::connect(std::move(port), meter_timings());
      });
    });
    return json(nullptr);
  });
  table.add("disconnect_bk2831e", K::Asynchronous, [](CommandContext& c) {
    disconnect_slot(c.state<InstrumentState>().multimeter);
    return json(nullptr);
  });
  table.add("bk2831e_fetch", K::Asynchronous, [](CommandContext& c) {
    return operate(c, "BK2831E fetch: ", [](Bk2831eClient& client) {
      const double reading = client.fetch();
      return std::isfinite(reading) ? json(reading) : json(nullptr);
    });
  });
  table.add("bk2831e_set_function", K::Asynchronous, [](CommandContext& c) {
    const auto function = parse_function_argument(c.args.text("function"));
    return operate(c, "BK2831E set function: ", [&](Bk2831eClient& client) {
      client.set_function(function);
      return json(nullptr);
    });
  });
  table.add("bk2831e_voltage_dc_set_auto_range", K::Asynchronous, [](CommandContext& c) {
    const bool enabled = c.args.boolean("enabled");
    return operate(c, "BK2831E voltage DC auto range: ", [&](Bk2831eClient& client) {
      client.voltage_dc.set_auto_range(enabled);
      return json(nullptr);
    });
  });
  table.add("bk2831e_voltage_dc_set_nplc", K::Asynchronous, [](CommandContext& c) {
    const auto value = parse_nplc_argument(c.args.text("value"));
    return operate(c, "BK2831E voltage DC NPLC: ", [&](Bk2831eClient& client) {
      client.voltage_dc.set_nplc(value);
      return json(nullptr);
    });
  });
  table.add("bk2831e_current_dc_set_auto_range", K::Asynchronous, [](CommandContext& c) {
    const bool enabled = c.args.boolean("enabled");
    return operate(c, "BK2831E current DC auto range: ", [&](Bk2831eClient& client) {
      client.current_dc.set_auto_range(enabled);
      return json(nullptr);
    });
  });
  table.add("bk2831e_current_dc_set_range", K::Asynchronous, [](CommandContext& c) {
    const double range = c.args.number("range");
    return operate(c, "BK2831E current DC range: ", [&](Bk2831eClient& client) {
      client.current_dc.set_range(range);
      return json(nullptr);
    });
  });
  table.add("bk2831e_current_dc_set_nplc", K::Asynchronous, [](CommandContext& c) {
    const auto value = parse_nplc_argument(c.args.text("value"));
    return operate(c, "BK2831E current DC NPLC: ", [&](Bk2831eClient& client) {
      client.current_dc.set_nplc(value);
      return json(nullptr);
    });
  });
  table.add("bk2831e_display_set_enabled", K::Asynchronous, [](CommandContext& c) {
    const bool enabled = c.args.boolean("enabled");
    return operate(c, "BK2831E display enabled: ", [&](Bk2831eClient& client) {
      client.display.set_display_enabled(enabled);
      return json(nullptr);
    });
  });
}

}  // namespace qm
