/*
 * Fetches the manifest with one GET per hop and follows redirects itself, with one deadline shared
 * by every hop. Each hop gets a fresh ManifestRequest, and its callbacks stop the transfer early
 * when there is a redirect, a non-2xx status or an answer over manifest_answer_bound. They record
 * why in flags. After curl_easy_perform returns, the flags are read before the curl result,
 * because an early stop also shows up as a curl error. Only a 2xx body within the bound reaches
 * parse_server_manifest.
 */
#include "manifest_fetch.hpp"

#include <fmt/format.h>

#include "core/command.hpp"
#include "curl_handles.hpp"
#include "http_status.hpp"
#include "response_head.hpp"

namespace qm {
namespace {

// One GET of the manifest; stops at the head of an answer that is not read further.
struct ManifestRequest {
  // Declared before easy, so it is destroyed after the handle it is given to.
  char error[CURL_ERROR_SIZE] = {};
  EasyHandle easy;
  ResponseHead head;
  bool refused_status = false;
  bool redirected = false;
  bool too_large = false;
  std::string body;

  // Returning 0 instead of `length` makes libcurl abort the transfer, so nothing more of that
  // answer is read.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& request = *static_cast<ManifestRequest*>(self);
    std::size_t length = size * count;
    switch (request.head.feed(request.easy.get(), std::string_view(data, length))) {
      case ResponseHead::Step::Redirect: request.redirected = true; return 0;
      case ResponseHead::Step::Final:
        if (request.head.status() < 200 || request.head.status() >= 300) {
          request.refused_status = true;  // the body of an error answer is not read
          return 0;
        }
        // An answer without Content-Length passes here as 0. Chunked or close-delimited bodies are
        // caught by on_body instead.
        if (request.head.content_length().value_or(0) > manifest_answer_bound) {
          request.too_large = true;
          return 0;
        }
        return length;
      default: return length;
    }
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& request = *static_cast<ManifestRequest*>(self);
    // The check runs before appending, so a body of exactly 1048576 bytes is kept and one more
    // byte is refused.
    if (request.body.size() + size * count > manifest_answer_bound) {
      request.too_large = true;
      return 0;
    }
    request.body.append(data, size * count);
    return size * count;
  }
};

}  // namespace

ServerManifest fetch_server_firmware_manifest(const std::string& url, std::chrono::milliseconds bound) {
  // There is one deadline for the whole chain: if the first hop used 14990 of the 15000 ms
  // default, the next hop gets 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string target = url;
  for (int redirects = 0;; ++redirects) {
    // `redirects` counts the hops already followed, so max_redirects redirects are followed, and a
    // further redirect makes the next round throw.
    if (redirects > max_redirects) {
      throw CommandError(fmt::format("Failed to fetch manifest: too many redirects (more than {})", max_redirects));
    }
    ManifestRequest request;
    request.easy = new_easy_handle(request.error);
    CURL* easy = request.easy.get();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    // The timeout is clamped to 1 ms because a 0 timeout means no timeout in libcurl. Once the
    // deadline has passed, the hop still ends almost at once.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ManifestRequest::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ManifestRequest::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
    CURLcode result = curl_easy_perform(easy);

    // This check comes first because the header callback aborted the transfer, which leaves
    // `result` as an error that would otherwise be reported.
    if (request.redirected) {
      if (is_https_downgrade(target, request.head.redirect_url())) {
        throw CommandError("Failed to fetch manifest: refused a redirect from https to http");
      }
      target = request.head.redirect_url();
      continue;
    }
    if (request.too_large) {
      throw CommandError(
          fmt::format("Failed to read manifest: the answer is larger than {} bytes", manifest_answer_bound));
    }
    if (request.refused_status) {
      throw CommandError("Manifest request returned " + status_text(request.head.status()));
    }
    if (result != CURLE_OK) {
      std::string cause = describe_curl_error(result, request.error);
      // A failure after a complete head happened while reading the body, and is reported as a read
      // failure. Anything earlier is a fetch failure.
      throw CommandError((request.head.complete() ? "Failed to read manifest: " : "Failed to fetch manifest: ") +
                         cause);
    }
    try {
      return parse_server_manifest(request.body);
    } catch (const ManifestParseError& e) {
      throw CommandError(std::string("Failed to parse manifest: ") + e.what());
    }
  }
}

}  // namespace qm
