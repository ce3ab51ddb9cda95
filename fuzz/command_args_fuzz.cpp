// Decoding a command's arguments from a page's JSON: a decoded unsigned value is what the page sent and
// within its type's range; anything else is refused with a text, never a crash.
#include "core/command.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  shell::json args = shell::json::parse(qm_fuzz::text(data, size), nullptr, false);
  if (args.is_discarded()) return 0;
  const shell::Invocation invocation{"fuzz_command", args, nullptr, nullptr};
  const qm::Args decoder("fuzz_command", invocation);
  for (const char* key : {"a", "b", "timeoutMs", "port"}) {
    qm_fuzz::refused_or_done([&] { (void)decoder.text(key); });
    qm_fuzz::refused_or_done([&] { (void)decoder.boolean(key); });
    qm_fuzz::refused_or_done([&] { (void)decoder.number(key); });
    qm_fuzz::refused_or_done([&] {
      const auto value = decoder.u8(key);
      qm_fuzz::require(args.at(key).is_number_integer() && args.at(key).get<std::uint64_t>() == value,
                       "u8 decodes the page's value");
    });
    qm_fuzz::refused_or_done([&] {
      const auto value = decoder.u16(key);
      qm_fuzz::require(args.at(key).get<std::uint64_t>() == value, "u16 decodes the page's value");
    });
    qm_fuzz::refused_or_done([&] {
      const auto value = decoder.u64(key);
      qm_fuzz::require(args.at(key).get<std::uint64_t>() == value, "u64 decodes the page's value");
    });
  }
  return 0;
}
