/*
 * Parses a page's bridge message in a fixed order (size, JSON, token, page id, call id, command,
 * payload) and builds the scripts that settle calls or carry channel messages back. A failure
 * before the page and call id are known gives Unanswerable, one after gives BadCall so the page's
 * call can still be rejected. Every script embeds the page id so only that document's bridge acts
 * on it.
 */
#include "bridge_message.hpp"

#include <fmt/format.h>

namespace shell::bridge {
namespace {

// Answers are built from native text that may not be valid UTF-8 (file names): replace, never throw.
std::string to_script_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The page id goes in as a quoted, escaped JSON string so it cannot break the script.
std::string page_literal(std::string_view page) { return to_script_json(json(std::string(page))); }

}  // namespace

Message parse(std::string_view text, std::string_view token) {
  // The size is checked before parsing, so an oversized message is never parsed at all.
  if (text.size() > max_message_bytes) {
    return Unanswerable{fmt::format("{} bytes is above the limit of {} bytes", text.size(), max_message_bytes)};
  }
  // Without exceptions, bad JSON yields a discarded value, which is not an object and so lands in
  // the next check.
  const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return Unanswerable{"not a JSON object"};
  auto token_it = message.find("token");
  if (token_it == message.end() || !token_it->is_string() || token_it->get_ref<const std::string&>() != token) {
    return Unanswerable{"not sent by the page's bridge"};
  }
  auto page_it = message.find("page");
  if (page_it == message.end() || !page_it->is_string()) return Unanswerable{"no page id"};
  const std::string page = page_it->get<std::string>();
  auto id_it = message.find("id");
  // A negative or fractional id is not unsigned and gets no answer.
  if (id_it == message.end() || !id_it->is_number_unsigned()) return Unanswerable{"no call id"};
  const auto id = id_it->get<std::uint64_t>();

  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) {
    return BadCall{page, id, "invalid IPC message: the command name must be a string"};
  }
  Call call{page, id, cmd_it->get<std::string>(), json::object()};

  // When both "bytes" and "args" are present, "bytes" wins; with neither, the payload stays an
  // empty object.
  if (auto bytes_it = message.find("bytes"); bytes_it != message.end()) {
    if (!bytes_it->is_array()) return BadCall{page, id, "invalid IPC message: bytes must be an array"};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(bytes_it->size());
    for (const json& b : *bytes_it) {
      // A single element out of range, such as 256 or -1, rejects the whole call.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return BadCall{page, id, "invalid IPC message: bytes must be numbers from 0 to 255"};
      }
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    call.payload = std::move(bytes);
  } else if (auto args_it = message.find("args"); args_it != message.end()) {
    call.payload = *args_it;
  }
  return call;
}

std::string resolve_script(std::string_view page, std::uint64_t id, const json& value) {
  // The third argument to settle, true here and false in reject_script, tells the bridge whether
  // the call succeeded.
  return fmt::format("window.__QM_IPC__.settle({},{},true,{})", page_literal(page), id, to_script_json(value));
}

std::string reject_script(std::string_view page, std::uint64_t id, std::string_view text) {
  return fmt::format("window.__QM_IPC__.settle({},{},false,{})", page_literal(page), id,
                     to_script_json(json(std::string(text))));
}

std::string channel_script(std::string_view page, std::uint64_t channel_id, const json& message) {
  return fmt::format("window.__QM_IPC__.channel({},{},{})", page_literal(page), channel_id, to_script_json(message));
}

}  // namespace shell::bridge
