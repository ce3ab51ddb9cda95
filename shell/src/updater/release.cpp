/*
 * Turns the update endpoint's JSON answer into a Release, checking each member's type as it is
 * read and throwing std::invalid_argument at the first member that fails. The whole answer is kept
 * in raw.
 */
#include "release.hpp"

#include <fmt/format.h>

namespace shell {
namespace {

std::optional<std::string> optional_text(const json& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return std::nullopt;
  // A member that is present but holds something other than a string is an error. A null is
  // treated as absent.
  if (!it->is_string()) throw std::invalid_argument(fmt::format("\"{}\" is not a text", key));
  return it->get<std::string>();
}

std::string required_text(const json& answer, const char* key) {
  std::optional<std::string> value = optional_text(answer, key);
  // An empty string counts as missing, so a required member never comes back empty.
  if (!value || value->empty()) throw std::invalid_argument(fmt::format("\"{}\" is missing", key));
  return *value;
}

}  // namespace

Release parse_release(const json& answer) {
  if (!answer.is_object()) throw std::invalid_argument("the answer is not a JSON object");
  Release release;
  release.version = required_text(answer, "version");
  release.date = optional_text(answer, "date");
  release.body = optional_text(answer, "body");
  release.url = required_text(answer, "url");
  if (!release.url.starts_with("https://")) throw std::invalid_argument("\"url\" is not an https URL");
  release.signature = required_text(answer, "signature");
  release.raw = answer;
  return release;
}

}  // namespace shell
