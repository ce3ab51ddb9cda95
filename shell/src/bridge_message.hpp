#pragma once
// The messages a page's bridge posts to the native side, and the scripts that carry answers back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/ipc.hpp"
#include "shell/json.hpp"

namespace shell::bridge {

// A call: {"token": <bridge token>, "page": <page id>, "id": <call id>, "cmd": <name>, "args": <JSON>}
// or, for raw bytes, "bytes": [<0..255>, ...] instead of "args". The page id tells one document of a
// view from the next, so that an answer never reaches a later document.
struct Call {
  std::string page;
  std::uint64_t id = 0;
  std::string command;
  Payload payload;
};

// A message that names its call but is unusable: the call is rejected with `text`.
struct BadCall {
  std::string page;
  std::uint64_t id = 0;
  std::string text;
};

// A message that cannot be answered at all (not JSON, no call id, or not from the bridge).
struct Unanswerable {
  std::string reason;
};

using Message = std::variant<Call, BadCall, Unanswerable>;

// The longest message read, in bytes: ten times the largest call the pages make (a calibration run's
// document, under half a MiB). A longer one is dropped before it is parsed; the page's bridge refuses
// such a call itself, so its calls still get an answer.
constexpr std::size_t max_message_bytes = 4 * 1024 * 1024;

Message parse(std::string_view text, std::string_view token);

// The scripts that hand an outcome, a channel message or nothing else to the page's bridge.
std::string resolve_script(std::string_view page, std::uint64_t id, const json& value);
std::string reject_script(std::string_view page, std::uint64_t id, std::string_view text);
std::string channel_script(std::string_view page, std::uint64_t channel_id, const json& message);

}  // namespace shell::bridge
