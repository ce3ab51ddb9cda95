// The multimeter's commands.
#include <cmath>

#include "bk2831e/error.hpp"
#include "instrument_command_table.hpp"

namespace qm {
namespace {

using bk2831e::Bk2831eClient;
using bk2831e::Bk2831eError;
using bk2831e::RangeValue;

// Reuses the driver's parser for the meter's function replies on the argument text, so the test's
// "volt:dc", "RES" and the quoted "\"curr:dc\"" are accepted while "OHMS" throws here, before any
// slot is locked, even when no meter is connected.
bk2831e::MeasurementFunction function_argument(const Args& args) {
  const std::string text = args.text("function");
  if (auto function = bk2831e::parse_function_reply(text)) return *function;
  throw CommandError("invalid BK2831E function: " + text);
}

// A number of power-line cycles is finite, although the number syntax also reads infinity and NaN.
RangeValue nplc_argument(const Args& args) {
  // Any kind the range syntax reads passes except a non-finite number: "10" and "DEFault" go
  // through, while "inf", "-Infinity", "nan" and a quoted "NaN" parse as numbers but fail
  // std::isfinite and throw.
  const std::string text = args.text("value");
  const auto value = bk2831e::parse_range_value(text);
  if (value && (value->kind != RangeValue::Kind::Number || std::isfinite(value->number))) return *value;
  throw CommandError("invalid NPLC value: " + text);
}

// Wraps a port that would not open as the driver's I/O error, so a missing path reads "connect
// BK2831E: serial IO error: No such file or directory", unlike the other two instruments' "open
// serial port" wording.
Bk2831eError meter_port_error(const std::system_error& e) { return Bk2831eError::io(e); }

// Fixed description of the multimeter's connection that add_instrument_commands copies into each
// command it registers; the slot and timings are member pointers resolved against the shared
// InstrumentState per call.
constexpr InstrumentConnection meter{
    .slot = &InstrumentState::multimeter,
    .connect = "connect_bk2831e",
    .disconnect = "disconnect_bk2831e",
    .connect_context = "connect BK2831E: ",
    .not_connected = "BK2831E is not connected",
    .baud_rate = bk2831e::baud_rate,
    .timings = &InstrumentTimings::multimeter,
    .port_error = meter_port_error,
};

}  // namespace

// Registers the meter's connect and disconnect commands plus one asynchronous command per row
// below, each waiting for the multimeter slot.
void register_bk2831e_commands(CommandTable& table) {
  using M = Bk2831eClient;
  // Each row gives the command name, the argument reader that runs before the slot is locked, the
  // prefix for driver failures, and the call on the connected client; calls that return nothing
  // answer JSON null.
  const Operation<M> operations[] = {
      {"bk2831e_fetch", no_arguments, "BK2831E fetch: ",
       [](M& m, NoArguments) {
         // The reading can be NaN: the simulated meter sending "NaN" makes this command answer
         // null.
         const double reading = m.fetch();
         // JSON has no NaN or infinity, so any non-finite reading is answered as null rather than
         // a number.
         return std::isfinite(reading) ? json(reading) : json(nullptr);
       }},
      {"bk2831e_set_function", function_argument,
       "BK2831E set function: ", [](M& m, bk2831e::MeasurementFunction function) { m.set_function(function); }},
      {"bk2831e_voltage_dc_set_auto_range", boolean_argument("enabled"),
       "BK2831E voltage DC auto range: ", [](M& m, bool enabled) { m.voltage_dc.set_auto_range(enabled); }},
      {"bk2831e_voltage_dc_set_nplc", nplc_argument,
       "BK2831E voltage DC NPLC: ", [](M& m, const RangeValue& value) { m.voltage_dc.set_nplc(value); }},
      {"bk2831e_current_dc_set_auto_range", boolean_argument("enabled"),
       "BK2831E current DC auto range: ", [](M& m, bool enabled) { m.current_dc.set_auto_range(enabled); }},
      {"bk2831e_current_dc_set_range", number_argument("range"),
       "BK2831E current DC range: ", [](M& m, double range) { m.current_dc.set_range(range); }},
      {"bk2831e_current_dc_set_nplc", nplc_argument,
       "BK2831E current DC NPLC: ", [](M& m, const RangeValue& value) { m.current_dc.set_nplc(value); }},
      {"bk2831e_display_set_enabled", boolean_argument("enabled"),
       "BK2831E display enabled: ", [](M& m, bool enabled) { m.display.set_display_enabled(enabled); }},
  };
  // The array of rows converts to the span that add_instrument_commands iterates.
  add_instrument_commands(table, meter, operations);
}

}  // namespace qm
