#pragma once
// The values of the SCPI dialogue and their text forms. Pure functions: no I/O.
#include <optional>
#include <string>
#include <string_view>

namespace bk2831e {

enum class MeasurementFunction {
  VoltageDc,
  VoltageAc,
  CurrentDc,
  CurrentAc,
  Resistance,
  Frequency,
  Period,
  Diode,
  Continuity
};

// "VOLT:DC", "VOLT:AC", "CURR:DC", "CURR:AC", "RES", "FREQ", "PER", "DIOD", "CONT".
std::string_view scpi_name(MeasurementFunction function);

// Trims white space, then double quotes at both ends, upper-cases ASCII, and requires one of the nine
// SCPI names exactly.
std::optional<MeasurementFunction> parse_function_reply(std::string_view text);

// An NPLC (or range) value: a number or one of the three keywords.
struct RangeValue {
  enum class Kind { Number, Default, Minimum, Maximum };
  Kind kind = Kind::Default;
  double number = 0.0;

  // The text sent: the number (format_scpi_number), or "DEFault", "MINimum", "MAXimum".
  std::string text() const;
};

// DEF/DEFAULT/MIN/MINIMUM/MAX/MAXIMUM in any case, or a decimal number; quotes and blanks around ignored.
std::optional<RangeValue> parse_range_value(std::string_view text);

// The meter's numbers and those typed for it: an optional sign, digits with a point and an exponent,
// and inf, infinity or nan in any case. The user's locale cannot make the point a comma; no hex, no
// blanks.
std::optional<double> parse_decimal_number(std::string_view text);

// The reading in a reply, blanks around ignored; a failure is a Parse error with `context` and the text.
double parse_scpi_number(std::string_view context, std::string_view text);

// The shortest decimal text that reads back as the same number, never in exponent form; NaN, inf, -inf.
std::string format_scpi_number(double value);

// How a received line relates to the command just written.
enum class EchoMatch { Full, Partial, None };
EchoMatch classify_echo(std::string_view command, std::string_view line);

// The meter's answer when a reading is too small to print: "ftoa error: number too small", any case.
bool is_ftoa_underflow_reply(std::string_view text);

}  // namespace bk2831e
