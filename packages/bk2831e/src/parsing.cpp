/*
 * Converts between the meter's SCPI texts and values: function names through one table used both
 * ways, range keywords, decimal numbers and echo classification. Number parsing rests on
 * from_chars and uses the C locale's strtod_l only for magnitudes from_chars cannot represent, so
 * the user's locale never changes the decimal point.
 */
#include "bk2831e/parsing.hpp"

#include <locale.h>
#include <stdlib.h>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "bk2831e/error.hpp"
#include "serial_line/text.hpp"

namespace bk2831e {
namespace {

struct FunctionName {
  MeasurementFunction function;
  std::string_view name;
};

constexpr std::array<FunctionName, 9> function_names{{
    {MeasurementFunction::VoltageDc, "VOLT:DC"},
    {MeasurementFunction::VoltageAc, "VOLT:AC"},
    {MeasurementFunction::CurrentDc, "CURR:DC"},
    {MeasurementFunction::CurrentAc, "CURR:AC"},
    {MeasurementFunction::Resistance, "RES"},
    {MeasurementFunction::Frequency, "FREQ"},
    {MeasurementFunction::Period, "PER"},
    {MeasurementFunction::Diode, "DIOD"},
    {MeasurementFunction::Continuity, "CONT"},
}};

// Strips every leading and every trailing double quote, not just one matching pair, so an
// unbalanced quote is removed too.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// A number whose syntax from_chars accepted but whose magnitude it could not represent: let the C
// locale's strtod give the overflowed or underflowed value.
double out_of_range_value(const std::string& text) {
  // Created once, on the first out-of-range number, and reused by every later call.
  static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return ::strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

std::string_view scpi_name(MeasurementFunction function) {
  for (const auto& entry : function_names) {
    if (entry.function == function) return entry.name;
  }
  // An enumerator missing from the table yields an empty name.
  return {};
}

std::optional<MeasurementFunction> parse_function_reply(std::string_view text) {
  const std::string upper = serial_line::to_upper_ascii(strip_quotes(serial_line::trim(text)));
  for (const auto& entry : function_names) {
    if (entry.name == upper) return entry.function;
  }
  return std::nullopt;
}

std::string RangeValue::text() const {
  switch (kind) {
    case Kind::Default: return "DEFault";
    case Kind::Minimum: return "MINimum";
    case Kind::Maximum: return "MAXimum";
    case Kind::Number: break;
  }
  return format_scpi_number(number);
}

std::optional<RangeValue> parse_range_value(std::string_view text) {
  // Keywords are matched on the upper-cased text, while the number is parsed from the trimmed text
  // as it stands.
  const std::string_view trimmed = strip_quotes(serial_line::trim(text));
  const std::string upper = serial_line::to_upper_ascii(trimmed);
  if (upper == "DEF" || upper == "DEFAULT") return RangeValue{RangeValue::Kind::Default, 0.0};
  if (upper == "MIN" || upper == "MINIMUM") return RangeValue{RangeValue::Kind::Minimum, 0.0};
  if (upper == "MAX" || upper == "MAXIMUM") return RangeValue{RangeValue::Kind::Maximum, 0.0};
  if (auto number = parse_decimal_number(trimmed)) return RangeValue{RangeValue::Kind::Number, *number};
  return std::nullopt;
}

std::optional<double> parse_decimal_number(std::string_view text) {
  std::string_view body = text;
  // One leading plus is skipped, since from_chars refuses a plus sign. An empty text, a lone "+",
  // "++1" and "+-1" are all refused.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || (text.front() == '+' && body.front() == '-')) return std::nullopt;
  // from_chars also takes "nan(chars)", which is not a number's text here.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0.0;
  const char* end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  // For example, from_chars accepts the syntax of "1e400" but reports result_out_of_range, and
  // strtod_l then gives infinity.
  if (ec == std::errc::result_out_of_range) return out_of_range_value(std::string(body));
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

double parse_scpi_number(std::string_view context, std::string_view text) {
  if (auto value = parse_decimal_number(serial_line::trim(text))) return *value;
  throw Bk2831eError::parse(context, text);
}

std::string format_scpi_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0.0) return "0";  // negative zero too: it is no negative number
  // 400 characters hold the shortest fixed form of any finite double: the largest magnitude takes
  // 309 digits, and the smallest subnormal takes about 326 characters.
  std::array<char, 400> buffer{};
  auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), ptr);
}

EchoMatch classify_echo(std::string_view command, std::string_view line) {
  // Both sides are compared trimmed and upper-cased. A line is Partial when it is a prefix of the
  // command or shares the command's first two characters. For example, ":F" against ":FETC?" is
  // Partial, "*IDN?" against ":FETC?" is None, and an empty line against any command of two or
  // more characters is Partial. A command shorter than two characters only ever matches in full.
  const std::string c = serial_line::to_upper_ascii(serial_line::trim(command));
  const std::string l = serial_line::to_upper_ascii(serial_line::trim(line));
  if (c == l) return EchoMatch::Full;
  if (c.size() < 2) return EchoMatch::None;
  const bool same_start = l.size() >= 2 && l.compare(0, 2, c, 0, 2) == 0;
  if (c.size() >= l.size()) {
    if (c.compare(0, l.size(), l) == 0 || same_start) return EchoMatch::Partial;
    return EchoMatch::None;
  }
  return same_start ? EchoMatch::Partial : EchoMatch::None;
}

bool is_ftoa_underflow_reply(std::string_view text) {
  constexpr std::string_view underflow = "FTOA ERROR: NUMBER TOO SMALL";
  const std::string_view trimmed = serial_line::trim(text);
  // Checking the size first means a reply of any other length is never upper-cased.
  return trimmed.size() == underflow.size() && serial_line::to_upper_ascii(trimmed) == underflow;
}

}  // namespace bk2831e
