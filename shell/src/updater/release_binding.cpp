/*
 * Checks that a signature's trusted comment names the expected file and version by scanning the
 * comment's blank-separated key:value tokens. url_file_name supplies the file name to compare,
 * taken from the download URL.
 */
#include "release_binding.hpp"

#include <optional>

#include <fmt/format.h>

namespace shell {
namespace {

std::optional<std::string_view> field(std::string_view comment, std::string_view key) {
  std::optional<std::string_view> found;
  std::size_t at = 0;
  while (at < comment.size()) {
    const std::size_t end = comment.find_first_of(" \t", at);
    const std::string_view token =
        comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Only a token longer than the key can match, so "file:" with nothing after it gives no value.
    // The colon must follow the key directly, so "filename:x" does not match the key "file".
    if (token.size() > key.size() && token.starts_with(key) && token[key.size()] == ':') {
      // Two differing values for one key bind nothing.
      const std::string_view value = token.substr(key.size() + 1);
      // Repeating a key with the same value is accepted.
      if (found && *found != value) throw std::invalid_argument(fmt::format("its trusted comment names two {}s", key));
      found = value;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return found;
}

void expect(std::string_view comment, std::string_view key, std::string_view wanted) {
  const std::optional<std::string_view> named = field(comment, key);
  if (!named) throw std::invalid_argument(fmt::format("its trusted comment names no {}", key));
  if (*named != wanted) {
    throw std::invalid_argument(fmt::format("its trusted comment names {} \"{}\", not \"{}\"", key, *named, wanted));
  }
}

}  // namespace

void check_release_binding(std::string_view trusted_comment, std::string_view file_name, std::string_view version) {
  expect(trusted_comment, "file", file_name);
  expect(trusted_comment, "version", version);
}

std::string url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  // With no slash in the URL, rfind gives npos and npos + 1 wraps to 0, so the whole text is
  // returned. A URL ending in a slash gives an empty name.
  return std::string(url.substr(url.rfind('/') + 1));
}

}  // namespace shell
