#pragma once
// The messages a page's bridge posts to the native side, and the scripts that carry answers back.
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

Message parse(std::string_view text, std::string_view token);

// The scripts that hand an outcome, a channel message or nothing else to the page's bridge.
std::string resolve_script(std::string_view page, std::uint64_t id, const json& value);
std::string reject_script(std::string_view page, std::uint64_t id, std::string_view text);
std::string channel_script(std::string_view page, std::uint64_t channel_id, const json& message);

}  // namespace shell::bridge
