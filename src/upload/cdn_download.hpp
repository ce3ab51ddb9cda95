#pragma once
// The GET of a firmware bundle from the distribution server. Its head is known before any body is
// taken; the body is then given out piece by piece as the upload asks for it, and the download is held
// back while a piece waits, so no more than one piece is ever kept.
#include <string>
#include <vector>

#include "curl_handles.hpp"
#include "piece_source.hpp"
#include "response_head.hpp"
#include "transfer_multi.hpp"

namespace qm {

class CdnDownload : public PieceSource {
 public:
  // Starts the GET with the one header Accept-Encoding: identity.
  CdnDownload(TransferMulti& multi, std::string url);
  ~CdnDownload() override;
  CdnDownload(const CdnDownload&) = delete;
  CdnDownload& operator=(const CdnDownload&) = delete;

  // The final answer's head has arrived.
  bool head_known() const { return head_.complete(); }
  const ResponseHead& head() const { return head_; }
  // The GET ended in a fault (before or after its head).
  bool failed() const { return failed_; }

  Next next(std::vector<char>& piece) override;
  bool ready() const override { return !pending_.empty() || ended_ || failed_; }
  void resume() override;
  std::string failure() const override { return failure_; }

 private:
  void start(const std::string& url);
  void finished(CURLcode result);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

  TransferMulti& multi_;
  char error_[CURL_ERROR_SIZE] = {};
  EasyHandle easy_;
  HeaderList headers_;
  ResponseHead head_;
  int redirects_ = 0;
  std::string redirect_to_;
  std::string url_;  // of the request under way

  std::vector<char> pending_;
  bool paused_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace qm
