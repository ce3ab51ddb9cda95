/*
 * Runs one GET on the shared TransferMulti and hands its body to the upload one piece at a time.
 * On_body keeps at most one piece in pending_ and pauses libcurl while that piece waits. Next
 * takes the piece out, and resume lets libcurl go on. Redirects are followed by hand: on_header
 * aborts the answer, and finished restarts the GET at the target on a fresh easy handle. It gives
 * up past max_redirects or on a downgrade that is_https_downgrade flags.
 */
#include "cdn_download.hpp"

#include <utility>

#include <fmt/format.h>

namespace qm {

// headers_ outlives every restart, so each redirected request sends the same header list.
CdnDownload::CdnDownload(TransferMulti& multi, std::string url) : multi_(multi) {
  append_header(headers_, "Accept-Encoding: identity");
  start(url);
}

CdnDownload::~CdnDownload() {
  if (easy_) multi_.remove(easy_.get());
}

void CdnDownload::start(const std::string& url) {
  // The old handle is removed from the multi before it is replaced. The head is cleared, so
  // head_known describes only the newest answer.
  if (easy_) multi_.remove(easy_.get());
  easy_ = new_easy_handle(error_);
  head_ = ResponseHead{};
  url_ = url;
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CdnDownload::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CdnDownload::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  multi_.add(easy, [this](CURLcode result) { finished(result); });
}

std::size_t CdnDownload::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto& download = *static_cast<CdnDownload*>(self);
  std::size_t length = size * count;
  if (download.head_.feed(download.easy_.get(), std::string_view(data, length)) == ResponseHead::Step::Redirect) {
    // Leave this answer unread and ask again where it points.
    download.redirect_to_ = download.head_.redirect_url();
    // Returning less than length makes libcurl abort the transfer. Finished then sees redirect_to_
    // and restarts instead of failing.
    return 0;
  }
  return length;
}

std::size_t CdnDownload::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto& download = *static_cast<CdnDownload*>(self);
  std::size_t length = size * count;
  if (!download.pending_.empty()) {
    download.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and hands it over again on resume
  }
  download.pending_.assign(data, data + length);
  return length;
}

void CdnDownload::finished(CURLcode result) {
  if (!redirect_to_.empty()) {
    std::string target = std::exchange(redirect_to_, {});
    if (++redirects_ > max_redirects) {
      failed_ = true;
      failure_ = fmt::format("too many redirects (more than {})", max_redirects);
      return;
    }
    if (is_https_downgrade(url_, target)) {
      failed_ = true;
      failure_ = "refused a redirect from https to http";
      return;
    }
    start(target);
    return;
  }
  // ended_ and failed_ are set only by the final request, never by one that was redirected.
  if (result == CURLE_OK) {
    ended_ = true;
  } else {
    failed_ = true;
    failure_ = describe_curl_error(result, error_);
  }
}

// A waiting piece is handed out before an end or fault is reported, so data received before a
// fault is still given out.
PieceSource::Next CdnDownload::next(std::vector<char>& piece) {
  if (!pending_.empty()) {
    piece = std::exchange(pending_, {});
    return Next::Piece;
  }
  if (failed_) return Next::Failed;
  if (ended_) return Next::End;
  return Next::Pending;
}

void CdnDownload::resume() {
  // paused_ is set only when on_body refused a piece. Resuming once pending_ is empty lets libcurl
  // hand that piece over again.
  if (paused_ && pending_.empty() && easy_) {
    paused_ = false;
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  }
}

}  // namespace qm
