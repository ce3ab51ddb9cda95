/*
 * Reads the application's settings from environment variables, falling back to a default on any
 * value that does not match. env_text yields a variable only when it is set and valid UTF-8, and
 * the readers compare its ASCII-folded text against fixed names. is_expert_mode and
 * update_check_policy read the environment on every call, and the latter logs its own warning.
 * parse_log_level and parse_instrument_timeout_factor take an already-read value and return the
 * warning as a notice for their caller to write.
 */
#include "environment.hpp"

#include <charconv>
#include <cstdlib>

#include "log.hpp"
#include "quoted.hpp"
#include "shell/utf8.hpp"

namespace qm {
namespace {

// Folds only ASCII A to Z and leaves every other byte as it is, so multibyte UTF-8 stays whole;
// "NoNe" becomes "none".
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !shell::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_expert_mode() {
  auto value = env_text("MORVESSA_QM4200_EXPERT");
  return value && *value == "1";
}

std::string update_check_policy() {
  auto value = env_text("MORVESSA_QM4200_UPDATE_CHECK");
  if (!value || value->empty()) return "boot";
  const std::string lower = ascii_lower(*value);
  // Returns the folded text, so "NONE" gives "none".
  if (lower == "boot" || lower == "none") return lower;
  // The warning quotes the value as read, not the folded one.
  log_warn("Invalid MORVESSA_QM4200_UPDATE_CHECK value {}, falling back to \"boot\"", quote_text(*value));
  return "boot";
}

LogLevelSetting parse_log_level(const std::optional<std::string>& raw) {
  using shell::log::Level;
  // Unset and empty both mean Debug, with no notice.
  if (!raw || raw->empty()) return {Level::Debug, std::nullopt};
  const std::string lower = ascii_lower(*raw);
  static constexpr std::pair<std::string_view, Level> names[] = {{"off", Level::Off},     {"error", Level::Error},
                                                                 {"warn", Level::Warn},   {"info", Level::Info},
                                                                 {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [name, level] : names) {
    if (lower == name) return {level, std::nullopt};
  }
  return {Level::Debug, "Invalid MORVESSA_QM4200_LOG_LEVEL value " + quote_text(*raw) + ", falling back to \"debug\""};
}

TimeoutFactorSetting parse_instrument_timeout_factor(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return {1, std::nullopt};
  unsigned factor = 0;
  const auto [end, error] = std::from_chars(raw->data(), raw->data() + raw->size(), factor);
  // from_chars takes no leading space or sign, and overflow gives a non-zero errc. The end check
  // rejects a trailing rest, as in "3x".
  if (error == std::errc() && end == raw->data() + raw->size() && factor >= 1 && factor <= 100) {
    return {factor, std::nullopt};
  }
  return {1, "Invalid MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR value " + quote_text(*raw) +
                 " (a whole number from 1 to 100), falling back to 1"};
}

}  // namespace qm
