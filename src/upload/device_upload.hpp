#pragma once
// The POST of a bundle to the device's upload resource; libcurl pulls the body from the ProgressBody as
// it sends.
#include <cstdint>
#include <string>

#include "curl_handles.hpp"
#include "progress_body.hpp"
#include "transfer_multi.hpp"

namespace qm {

class DeviceUpload {
 public:
  // `filename` must hold no control characters (is_safe_request_header_value).
  DeviceUpload(TransferMulti& multi, const std::string& url, const std::string& filename, ProgressBody& body);
  ~DeviceUpload();
  DeviceUpload(const DeviceUpload&) = delete;
  DeviceUpload& operator=(const DeviceUpload&) = delete;

  bool done() const { return done_; }
  // The device's answer arrived (status() and answer_body() hold it).
  bool answered() const { return answered_; }
  long status() const { return status_; }
  const std::string& answer_body() const { return answer_; }
  // The bytes libcurl sent as the body.
  std::uint64_t uploaded() const { return uploaded_; }
  // Why the request could not be completed: the body's own fault, or libcurl's.
  const std::string& failure() const { return failure_; }

  // Resumes the request when the body has paused it and its source now has a piece.
  void resume_if_ready();

 private:
  void finished(CURLcode result);
  static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* self);
  static std::size_t on_answer(char* data, std::size_t size, std::size_t count, void* self);

  TransferMulti& multi_;
  ProgressBody& body_;
  char error_[CURL_ERROR_SIZE] = {};
  EasyHandle easy_;
  HeaderList headers_;
  bool done_ = false;
  bool answered_ = false;
  long status_ = 0;
  std::string answer_;
  std::uint64_t uploaded_ = 0;
  std::string failure_;
};

}  // namespace qm
