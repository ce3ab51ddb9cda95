#include "http_url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace shell {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextDeleter>;

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

bool has_control_or_blank(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

}  // namespace

std::optional<std::string> admitted_request_url(const ResolvedScopes& scopes, std::string_view url) {
  if (url.empty() || has_control_or_blank(url) || !scopes.admits("url", url)) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  // Credentials before the host make "http://allowed.host@other.host/" look like the allowed host.
  if (part(parsed.get(), CURLUPART_USER) || part(parsed.get(), CURLUPART_PASSWORD)) return std::nullopt;
  // The fragment never reaches the server.
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  auto normal = part(parsed.get(), CURLUPART_URL);
  if (!normal || !scopes.admits("url", *normal)) return std::nullopt;
  return normal;
}

}  // namespace shell
