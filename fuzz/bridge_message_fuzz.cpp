// A page's bridge message: any text is a call, a rejected call or unanswerable, never a crash, and a
// message without the bridge's token is never taken as a call.
#include <variant>

#include "bridge_message.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qm_fuzz::text(data, size);
  constexpr std::string_view token = "0123456789abcdef0123456789abcdef";
  const auto message = shell::bridge::parse(input, token);
  if (input.find(token) == std::string_view::npos) {
    qm_fuzz::require(!std::holds_alternative<shell::bridge::Call>(message), "a call without the token");
  }
  if (const auto* call = std::get_if<shell::bridge::Call>(&message)) {
    // Answers to it are scripts the page runs: they must be built for any page id and command.
    (void)shell::bridge::reject_script(call->page, call->id, call->command);
  }
  return 0;
}
