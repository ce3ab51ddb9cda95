/*
 * Reads an HTTP answer's head one header-callback line at a time. Name and value pairs collect
 * until the blank line, and a status line clears them so each answer starts fresh. At the blank
 * line the status that libcurl reports chooses the outcome: a 1xx is Interim, a redirect with a
 * Location that resolves is Redirect with an absolute URL, and anything else is Final, recording
 * the Content-Length unless a Transfer-Encoding header is present. Once Final, every later line is
 * ignored. is_https_downgrade compares schemes only, without regard to ASCII case.
 */
#include "response_head.hpp"

#include <algorithm>
#include <cctype>

namespace qm {
namespace {

// The four-iterator std::equal also requires equal lengths; the cast to unsigned char keeps
// std::tolower away from negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Only spaces and tabs count as blanks here.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only these five codes redirect; a 300 or 304 falls through to Final.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute URL a Location value names, relative to the request's own URL.
std::optional<std::string> resolve_reference(CURL* easy, std::string_view location) {
  char* base = nullptr;
  // The base is the URL libcurl last requested, so a relative Location resolves against the URL
  // that was actually redirected to.
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &base);
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> resolved;
  char* text = nullptr;
  // Setting a second URL on a CURLU handle that already holds one resolves it as a reference
  // against the first. Any step that fails gives nullopt.
  if (base != nullptr && curl_url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, std::string(location).c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return resolved;
}

bool has_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url[scheme.size()] == ':' &&
         equal_ignoring_case(url.substr(0, scheme.size()), scheme);
}

}  // namespace

bool is_https_downgrade(std::string_view from, std::string_view to) {
  // Only the target's scheme matters once the source is https: https to ftp counts as a downgrade,
  // while http to http does not.
  return has_scheme(from, "https") && !has_scheme(to, "https");
}

ResponseHead::Step ResponseHead::feed(CURL* easy, std::string_view line) {
  if (complete_) return Step::More;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  // After an interim answer or a redirect, the new status line drops the previous answer's
  // headers.
  if (line.substr(0, 5) == "HTTP/") {  // a status line starts a new answer
    headers_.clear();
    return Step::More;
  }
  if (!line.empty()) {
    auto colon = line.find(':');
    // A line without a colon is skipped.
    if (colon != std::string_view::npos) {
      headers_.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
    }
    return Step::More;
  }

  // The blank line: this answer's head is complete.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_);
  // A 100 Continue or similar answer is not the final one, so its headers are dropped and
  // complete_ stays false.
  if (status_ >= 100 && status_ < 200) {
    headers_.clear();
    return Step::Interim;
  }
  // A redirect status with no Location, an empty one or one that cannot be resolved falls through
  // and becomes the Final answer itself.
  if (is_redirect_status(status_)) {
    if (auto location = header("Location"); location && !location->empty()) {
      if (auto target = resolve_reference(easy, *location)) {
        redirect_url_ = std::move(*target);
        return Step::Redirect;
      }
    }
  }
  complete_ = true;
  // A chunked answer is framed by its chunks whatever a Content-Length header claims.
  if (!header("Transfer-Encoding") && header("Content-Length")) {
    // Stays -1 when libcurl knows no length, and then content_length_ stays empty.
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) content_length_ = static_cast<std::uint64_t>(length);
  }
  return Step::Final;
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (equal_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace qm
