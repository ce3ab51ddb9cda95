/*
 * Builds one libcurl POST to the device and records how it ended. libcurl pulls the body from the
 * ProgressBody through on_read, and on_answer keeps up to 1 MiB of the answer. The constructor
 * sets the headers and options before it hands the handle to the TransferMulti, which reports the
 * end through finished. The destructor removes the handle from the multi before the members, easy_
 * and headers_ among them, are destroyed.
 */
#include "device_upload.hpp"

#include <fmt/format.h>

namespace qm {
namespace {

// An error answer's text is kept up to this size; the rest is read and dropped.
constexpr std::size_t max_answer_bytes = 1 << 20;

}  // namespace

DeviceUpload::DeviceUpload(TransferMulti& multi, const std::string& url, const std::string& filename,
                           ProgressBody& body)
    : multi_(multi), body_(body), easy_(new_easy_handle(error_)) {
  append_header(headers_, "Content-Type: application/octet-stream");
  // libcurl drops a header written with nothing after its colon; the semicolon form sends it empty.
  append_header(headers_, filename.empty() ? "X-Bundle-Filename;" : "X-Bundle-Filename: " + filename);
  // The size goes out as its own header after the file name, and again through
  // CURLOPT_POSTFIELDSIZE_LARGE below, so libcurl sends the body with a known length and no
  // chunked framing.
  append_header(headers_, fmt::format("Content-Length: {}", body.total()));
  append_header(headers_, "Expect:");  // the body follows the head at once, without waiting for 100

  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.total()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &DeviceUpload::on_read);
  curl_easy_setopt(easy, CURLOPT_READDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DeviceUpload::on_answer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // The multi calls this lambda with this object's address, so the object must stay where it is
  // until the destructor removes the handle.
  multi_.add(easy, [this](CURLcode result) { finished(result); });
}

DeviceUpload::~DeviceUpload() { multi_.remove(easy_.get()); }

std::size_t DeviceUpload::on_read(char* buffer, std::size_t size, std::size_t count, void* self) {
  return static_cast<DeviceUpload*>(self)->body_.read(buffer, size * count);
}

std::size_t DeviceUpload::on_answer(char* data, std::size_t size, std::size_t count, void* self) {
  auto& upload = *static_cast<DeviceUpload*>(self);
  std::size_t length = size * count;
  // Returning the full length rather than what was kept lets libcurl go on; for example, with 1
  // MiB already kept, room is 0 and the rest is dropped.
  std::size_t room = max_answer_bytes - std::min(max_answer_bytes, upload.answer_.size());
  upload.answer_.append(data, std::min(room, length));
  return length;
}

void DeviceUpload::resume_if_ready() {
  if (!done_ && body_.should_resume()) {
    body_.resumed();
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  }
}

void DeviceUpload::finished(CURLcode result) {
  done_ = true;
  curl_off_t uploaded = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
  uploaded_ = uploaded > 0 ? static_cast<std::uint64_t>(uploaded) : 0;
  if (result == CURLE_OK) {
    answered_ = true;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status_);
  } else if (result == CURLE_ABORTED_BY_CALLBACK && !body_.failure().empty()) {
    failure_ = body_.failure();
  } else {
    failure_ = describe_curl_error(result, error_);
  }
}

}  // namespace qm
