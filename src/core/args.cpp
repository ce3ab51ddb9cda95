/*
 * Decodes command arguments from an invocation's JSON payload on demand. Every getter goes through
 * member, which finds the key, then checks the value's type and, for unsigned kinds, its range.
 * Any failure goes through fail, which throws CommandError naming the key and command; describe
 * and invalid_type build the text for a value of the wrong kind.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "command.hpp"
#include "quoted.hpp"

namespace qm {
namespace {

// How the JSON reader names a value it did not expect.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: {
      double d = value.get<double>();
      // Whole finite values below 1e16 print with one decimal, so 5.0 reads as `5.0` rather than
      // `5`; others such as 1.5 use the default format.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16) {
        return fmt::format("floating point `{:.1f}`", d);
      }
      return fmt::format("floating point `{}`", d);
    }
    case json::value_t::string: return "string " + quote_text(value.get_ref<const std::string&>());
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace

Args::Args(std::string_view command, const shell::Invocation& invocation)
    : command_(command), invocation_(invocation) {}

void Args::fail(std::string_view key, const std::string& cause) const {
  throw CommandError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
}

const json& Args::member(std::string_view key) const {
  // A payload holding raw bytes instead of JSON is refused before any key is looked up.
  const auto* object = std::get_if<json>(&invocation_.payload);
  if (object == nullptr) {
    fail(key,
         fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  if (object->is_object()) {
    auto it = object->find(key);
    if (it != object->end()) return *it;
  }
  // A payload that is not an object is reported as a missing key, the same as an object without
  // it; fail never returns, so control cannot fall off the end.
  fail(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string Args::text(std::string_view key) const {
  const json& v = member(key);
  if (!v.is_string()) fail(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const json& v = member(key);
  if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

double Args::number(std::string_view key) const {
  const json& v = member(key);
  // Any JSON number is accepted and converted, so integer 5 comes back as 5.0.
  if (!v.is_number()) fail(key, invalid_type(v, "f64"));
  return v.get<double>();
}

std::uint64_t Args::unsigned_in_range(std::string_view key, std::uint64_t max, std::string_view type) const {
  const json& v = member(key);
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) fail(key, fmt::format("invalid value: integer `{}`, expected {}", n, type));
    return n;
  }
  if (v.is_number_integer()) {
    // Values built in native code may hold a non-negative integer as signed.
    const auto n = v.get<std::int64_t>();
    // Negative values such as -1, or values above max such as 300 for u8, fail with an
    // invalid-value message naming the signed number.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    fail(key, fmt::format("invalid value: integer `{}`, expected {}", n, type));
  }
  // Floats, strings, arrays and the rest are a type error, not a range error: 1.5 for u8 gives
  // "invalid type: floating point `1.5`".
  fail(key, invalid_type(v, type));
}

std::uint8_t Args::u8(std::string_view key) const {
  // The range check against the type's maximum comes first, so the narrowing cast cannot change
  // the value.
  return static_cast<std::uint8_t>(unsigned_in_range(key, std::numeric_limits<std::uint8_t>::max(), "u8"));
}

std::uint16_t Args::u16(std::string_view key) const {
  return static_cast<std::uint16_t>(unsigned_in_range(key, std::numeric_limits<std::uint16_t>::max(), "u16"));
}

std::uint64_t Args::u64(std::string_view key) const {
  return unsigned_in_range(key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::shared_ptr<shell::Channel> Args::channel(std::string_view key) const {
  const json& v = member(key);
  if (v.is_object()) {
    auto it = v.find(shell::channel_key);
    // A handle is an object whose channel_key member is unsigned and resolves through the calling
    // page to a channel; without a caller or with an unknown number it is reported as a type
    // error.
    if (it != v.end() && it->is_number_unsigned() && invocation_.caller) {
      if (auto ch = invocation_.caller->channel(it->get<std::uint64_t>())) return ch;
    }
  }
  fail(key, invalid_type(v, "a channel handle"));
}

}  // namespace qm
