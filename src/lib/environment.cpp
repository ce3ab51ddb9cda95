/*
 * Reads the program's settings from environment variables. env_text yields a variable only when it
 * is set and valid UTF-8; the setting readers then match it, ignoring ASCII case, against their
 * known values and fall back to a default on anything else.
 */
#include "environment.hpp"

#include <cstdlib>

#include "log.hpp"
#include "quoted.hpp"

namespace qm {
namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    // Only A to Z change; every other byte, including those of multi-byte characters, stays as it
    // is, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { i++; continue; }
    // The lead byte gives the length and its payload bits. For "é", C3 A9: len 2, cp = 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; k++) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    // An overlong form such as C0 80, which decodes to 0 in two bytes, is rejected, as are UTF-16
    // surrogates and code points past 0x10FFFF.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // Callers cannot tell an unset variable from one holding invalid UTF-8.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_expert_mode() {
  auto value = env_text("MORVESSA_QM4200_EXPERT");
  return value && *value == "1";
}

std::string update_check_policy() {
  auto value = env_text("MORVESSA_QM4200_UPDATE_CHECK");
  // An empty value counts as unset, with no warning.
  if (!value || value->empty()) return "boot";
  const std::string lower = ascii_lower(*value);
  if (lower == "boot" || lower == "none") return lower;
  log_warn("Invalid MORVESSA_QM4200_UPDATE_CHECK value {}, falling back to \"boot\"", quote_text(*value));
  return "boot";
}

LogLevelSetting parse_log_level(const std::optional<std::string>& raw) {
  using shell::log::Level;
  // Unset or empty gives Debug without a warning.
  if (!raw || raw->empty()) return {Level::Debug, std::nullopt};
  const std::string lower = ascii_lower(*raw);
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [name, level] : names) {
    if (lower == name) return {level, std::nullopt};
  }
  // The warning is returned with the fallback level rather than logged here.
  return {Level::Debug,
          "Invalid MORVESSA_QM4200_LOG_LEVEL value " + quote_text(*raw) + ", falling back to \"debug\""};
}

}  // namespace qm
