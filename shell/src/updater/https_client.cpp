/*
 * Performs HTTPS GET requests with libcurl, either collecting the whole body as text or streaming
 * it to caller handlers. make_request builds a handle restricted to https with certificate and
 * host checks, receive attaches a Transfer to the write callback, and perform runs it and turns
 * every libcurl, HTTP or callback failure into an HttpsError or the callback's own exception.
 * Transfer enforces the size bound and the announced Content-Length as chunks arrive and once more
 * when the body ends.
 */
#include "https_client.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace shell {
namespace {

// curl_global_init must run before any handle is made and must not race with other threads;
// call_once gives both.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

// What a transfer's callbacks share: the caller's handlers and the first exception they raised.
struct Transfer {
  // The handle is needed to read the Content-Length once headers have arrived.
  CURL* curl = nullptr;
  const DownloadHandlers* handlers = nullptr;
  std::uint64_t max_bytes = UINT64_MAX;
  bool started = false;
  // Set only when the server sent a Content-Length; empty means the size is unknown.
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  // Holds the first exception thrown inside the write callback, since it cannot unwind through
  // libcurl's C code.
  std::exception_ptr failure;

  // Runs on the first chunk or at finish, whichever comes first, so the started handler fires once
  // and before any chunk.
  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (announced && *announced > max_bytes) {
      // An oversized announced body is refused before a single byte is handed to the caller.
      throw HttpsError(fmt::format("the server announces {} bytes, more than the {} allowed", *announced, max_bytes));
    }
    if (handlers->started) handlers->started(announced);
  }

  // Counts a chunk in before it is handed on; a body never grows past its bound.
  void take(std::size_t bytes) {
    received += bytes;
    if (received > max_bytes) throw HttpsError(fmt::format("the answer is larger than {} bytes", max_bytes));
    if (announced && received > *announced) {
      throw HttpsError(fmt::format("the server sent more than the {} bytes it announced", *announced));
    }
  }

  // A body that ended early is refused even where the transport did not notice.
  void finish() {
    start();  // an empty body still starts and ends
    if (announced && received != *announced) {
      throw HttpsError(fmt::format("the server sent {} of the {} bytes it announced", received, *announced));
    }
  }
};

// libcurl's write callback; returning CURL_WRITEFUNC_ERROR makes it abort the transfer, after
// which perform rethrows the stored exception.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  try {
    transfer->start();
    transfer->take(bytes);
    if (transfer->handlers->chunk) transfer->handlers->chunk(std::string_view(data, bytes));
  } catch (...) {
    transfer->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

// error_buffer must stay valid for as long as the handle is used, since libcurl writes its message
// there during the transfer.
Curl make_request(const std::string& url, const HttpsOptions& options, char* error_buffer) {
  init_curl_once();
  Curl curl(curl_easy_init());
  if (!curl) throw HttpsError("cannot start an HTTPS request");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // Both the first URL and every redirect target must be https, so a redirect cannot downgrade to
  // plain http.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl check that the certificate names the requested host, not merely that
  // it is signed.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Turns an HTTP status of 400 or more into CURLE_HTTP_RETURNED_ERROR rather than a body handed
  // to the caller.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "qm-shell-updater");
  return curl;
}

void perform(CURL* curl, Transfer& transfer, const char* error_buffer) {
  const CURLcode code = curl_easy_perform(curl);
  // Checked first: an aborted callback also makes libcurl return an error code, which would
  // otherwise hide the real cause.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    throw HttpsError(fmt::format("the server answered HTTP {}", status));
  }
  if (code != CURLE_OK) {
    // libcurl's detailed message is preferred; its generic text for the code is the fallback when
    // the buffer stayed empty.
    throw HttpsError(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
  }
  // Runs only after a successful transfer, to catch an empty or short body.
  transfer.finish();
}

// Runs the request, handing the body to `handlers` as it arrives, at most `max_bytes` of it.
void receive(CURL* curl, const DownloadHandlers& handlers, std::uint64_t max_bytes, const char* error_buffer) {
  Transfer transfer{.curl = curl,
                    .handlers = &handlers,
                    .max_bytes = max_bytes,
                    .started = false,
                    .announced = std::nullopt,
                    .received = 0,
                    .failure = nullptr};
  // The transfer lives on this stack frame, which outlasts perform, so the pointer given to
  // libcurl stays valid while it is used.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  perform(curl, transfer, error_buffer);
}

}  // namespace

std::string https_get_text(const std::string& url, const HttpsOptions& options, std::chrono::milliseconds timeout,
                           std::size_t max_bytes) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  Curl curl = make_request(url, options, error_buffer);
  // Unlike https_download, this bounds the whole request, connection and body together.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  std::string body;
  DownloadHandlers handlers{
      .started = {},
      .chunk = [&](std::string_view data) { body.append(data); },
  };
  receive(curl.get(), handlers, max_bytes, error_buffer);
  return body;
}

void https_download(const std::string& url, const HttpsOptions& options, std::chrono::milliseconds stall_timeout,
                    std::uint64_t max_bytes, const DownloadHandlers& handlers) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  Curl curl = make_request(url, options, error_buffer);
  const auto stall_seconds = std::chrono::duration_cast<std::chrono::seconds>(stall_timeout).count();
  // The transfer fails when fewer than 1 byte per second arrives over stall_seconds; a sub-second
  // stall_timeout such as 500 ms truncates to 0 and is raised to 1 second.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_seconds > 0 ? stall_seconds : 1));
  receive(curl.get(), handlers, max_bytes, error_buffer);
}

}  // namespace shell
