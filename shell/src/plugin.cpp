/*
 * Reads typed arguments out of a plug-in call's JSON payload. Each reader looks its key up through
 * find, which reads args, and reports any missing or malformed value through fail_argument as a
 * std::invalid_argument.
 */
#include "shell/plugin.hpp"

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

namespace shell {

const json& PluginCall::args() const {
  // A payload that holds no JSON reads as this shared empty object, so lookups find nothing
  // instead of failing.
  static const json empty = json::object();
  const auto* value = std::get_if<json>(&invocation.payload);
  return value != nullptr ? *value : empty;
}

const json* PluginCall::find(std::string_view key) const {
  const json& a = args();
  if (!a.is_object()) return nullptr;
  auto it = a.find(key);
  // A key set to null counts as absent, so {"code": null} behaves like a call that has no code at
  // all.
  if (it == a.end() || it->is_null()) return nullptr;
  return &*it;
}

void PluginCall::fail_argument(std::string_view key, std::string_view cause) const {
  // Always throws, so callers may treat the line after a failed check as unreachable.
  throw std::invalid_argument(fmt::format("invalid args `{}` for command `{}`: {}", key, invocation.name, cause));
}

std::string PluginCall::text(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) fail_argument(key, fmt::format("command {} missing required key {}", command, key));
  if (!value->is_string()) fail_argument(key, fmt::format("invalid type: {}, expected a string", value->type_name()));
  return value->get<std::string>();
}

std::uint32_t PluginCall::resource_id(std::string_view key) const {
  const json* rid = find(key);
  // Negative, fractional and too large numbers all get the same refusal; e.g. 4294967296 is one
  // above UINT32_MAX.
  if (rid == nullptr || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
    fail_argument(key, "expected a resource id");
  }
  return static_cast<std::uint32_t>(rid->get<std::uint64_t>());
}

std::uint64_t PluginCall::channel_id(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) fail_argument(key, fmt::format("command {} missing required key {}", command, key));
  // A channel handle is an object whose channel_key entry is an unsigned number; anything else
  // falls through to the throwing call below.
  if (value->is_object()) {
    auto it = value->find(channel_key);
    if (it != value->end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
  }
  fail_argument(key, fmt::format("invalid type: {}, expected a channel handle", value->type_name()));
}

}  // namespace shell
