#pragma once
// Plain HTTPS GET requests over libcurl, always with the peer's certificate verified. Only https URLs are
// followed, redirects included. Safe to use from several threads at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace shell {

// A failed request; what() is the cause in words (connection, TLS, HTTP status, size, time).
class HttpsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpsOptions {
  // Certificate authorities to trust, as a PEM file; empty: the system's.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{30'000};
};

// The whole answer of a GET, which must arrive within `timeout` and hold at most `max_bytes`.
std::string https_get_text(const std::string& url, const HttpsOptions& options, std::chrono::milliseconds timeout,
                           std::size_t max_bytes);

struct DownloadHandlers {
  // Once, before the first chunk: the announced size, when the server announced one.
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::string_view)> chunk;
};

// Streams a GET's body to the handlers, uncompressed. The body may hold at most `max_bytes`, and no more
// than its announced Content-Length: an announced size above `max_bytes` is refused before the first chunk
// is handed on, and a body without one (chunked, or ended by the connection) as soon as it passes
// `max_bytes`. Fails when no byte arrives for `stall_timeout`; a handler that throws ends the download with
// that exception.
void https_download(const std::string& url, const HttpsOptions& options, std::chrono::milliseconds stall_timeout,
                    std::uint64_t max_bytes, const DownloadHandlers& handlers);

}  // namespace shell
