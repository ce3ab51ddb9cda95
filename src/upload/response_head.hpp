#pragma once
// The status and header lines of an HTTP answer as libcurl hands them over, and what they ask for next:
// more lines, an interim answer, a redirect to follow, or the final answer's head.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

namespace qm {

// Redirects are followed the way a default HTTP client does: up to ten of them.
inline constexpr int max_redirects = 10;

// True for a redirect that would leave TLS: from an https URL to a plain http one.
bool is_https_downgrade(std::string_view from, std::string_view to);

class ResponseHead {
 public:
  enum class Step { More, Interim, Redirect, Final };

  // Takes one line with its line end, as a header callback receives it. After Final every further
  // line (trailers) is ignored.
  Step feed(CURL* easy, std::string_view line);

  bool complete() const { return complete_; }
  long status() const { return status_; }
  const std::string& redirect_url() const { return redirect_url_; }

  // The first header of that name (compared without regard to ASCII case), without the blanks around
  // its value.
  std::optional<std::string_view> header(std::string_view name) const;

  // The body length the answer announces, when it is framed by Content-Length.
  std::optional<std::uint64_t> content_length() const { return content_length_; }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  long status_ = 0;
  bool complete_ = false;
  std::string redirect_url_;
  std::optional<std::uint64_t> content_length_;
};

}  // namespace qm
