#include "firmware_transfers.hpp"

#include <optional>
#include <stop_token>
#include <system_error>

#include "cdn_download.hpp"
#include "content_encoding.hpp"
#include "core/command.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "device_upload.hpp"
#include "etag_size.hpp"
#include "file_pieces.hpp"
#include "header_text.hpp"
#include "http_status.hpp"
#include "progress_body.hpp"
#include "shell/utf8.hpp"
#include "transfer_multi.hpp"
#include "upload_progress_event.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;

// The wait between loop rounds when nothing wakes the loop earlier; every event that matters (socket,
// cancel, a file piece read) wakes it at once.
constexpr auto idle_wait = 5000ms;

// How the outcome of an upload is worded for each of the two transfers.
struct Wording {
  const char* cancelled;
  const char* failed;
};
constexpr Wording cdn_wording{"Transfer cancelled", "Transfer failed: "};
constexpr Wording file_wording{"Upload cancelled", "Upload failed: "};

// The file name travels in a request header: a control character there would end the header line or
// add lines of its own, so it is refused before anything is sent.
void check_bundle_filename(const std::string& filename) {
  if (!is_safe_request_header_value(filename)) {
    throw CommandError("Invalid bundle file name: it contains control characters");
  }
}

// Posts the body to the device and turns the outcome into the transfer's result.
void upload_to_device(TransferMulti& multi, PieceSource& source, std::uint64_t total, const std::string& url,
                      const std::string& filename, shell::Channel& progress, const std::stop_token& token,
                      const Wording& wording) {
  ProgressBody body(source, total, progress, token);
  DeviceUpload upload(multi, url, filename, body);
  multi.run_until([&] { return upload.done() || token.stop_requested(); },
                  [&] {
                    source.resume();
                    upload.resume_if_ready();
                  },
                  idle_wait);

  // A cancel wins over every outcome, the device's acceptance included.
  if (token.stop_requested()) throw CommandError(wording.cancelled);
  if (!upload.answered()) throw CommandError(wording.failed + upload.failure());
  long status = upload.status();
  if (status >= 200 && status < 300) {
    if (upload.uploaded() != total) {
      throw CommandError(std::string(wording.failed) + "the device answered before the whole bundle was sent");
    }
    send_progress(progress, UploadFinished{});
    return;
  }
  throw CommandError("Server returned " + status_text(status) + ": " + shell::to_valid_utf8(upload.answer_body()));
}

}  // namespace

void stream_firmware_from_cdn(FirmwareUploadState& state, const std::string& cdn_url, const std::string& device_url,
                              const std::string& filename, shell::Channel& progress) {
  check_bundle_filename(filename);
  TransferRegistration registration(state);
  const std::stop_token token = registration.token();
  TransferMulti multi;
  std::stop_callback wake_on_cancel(token, [waker = multi.waker()] { waker->wake(); });

  CdnDownload download(multi, cdn_url);
  std::optional<std::chrono::steady_clock::time_point> cancelled_at;
  multi.run_until(
      [&] {
        if (download.head_known() || download.failed()) return true;
        if (!token.stop_requested()) return false;
        auto now = std::chrono::steady_clock::now();
        if (!cancelled_at) cancelled_at = now;
        return now - *cancelled_at >= cancelled_head_grace;
      },
      [&] { download.resume(); }, 100ms);
  if (!download.head_known()) {
    if (download.failed()) throw CommandError("Failed to download firmware: " + download.failure());
    throw CommandError(cdn_wording.cancelled);
  }

  const ResponseHead& head = download.head();
  if (head.status() < 200 || head.status() >= 300) {
    throw CommandError("CDN returned " + status_text(head.status()) + " for " + cdn_url);
  }
  if (auto encoding = refused_content_encoding(head.header("Content-Encoding"))) {
    throw CommandError("CDN served compressed firmware (" + *encoding + "); cannot stream");
  }
  std::optional<std::uint64_t> total = head.content_length();
  if (!total) total = parse_etag_size(head.header("ETag"));
  if (!total) throw CommandError("Could not determine firmware size from CDN response (no Content-Length or ETag)");

  // Cancelled while the download was starting: the upload would fail at its first piece.
  if (token.stop_requested()) throw CommandError(cdn_wording.cancelled);
  log_info("streaming firmware {} ({} bytes) to {}", cdn_url, *total, device_url);
  upload_to_device(multi, download, *total, device_url, filename, progress, token, cdn_wording);
  log_info("firmware streamed to {}", device_url);
}

void upload_firmware(FirmwareUploadState& state, const std::string& file_path, const std::string& url,
                     const std::string& filename, shell::Channel& progress) {
  check_bundle_filename(filename);
  TransferRegistration registration(state);
  const std::stop_token token = registration.token();

  std::shared_ptr<OpenFile> file;
  try {
    file = runtime::blocking([&] { return open_for_reading(file_path); });
  } catch (const std::system_error& e) {
    throw CommandError("Failed to open file: " + e.code().message());
  }
  std::uint64_t total = 0;
  try {
    total = runtime::blocking([&] { return file_length(*file); });
  } catch (const std::system_error& e) {
    throw CommandError("Failed to read file metadata: " + e.code().message());
  }

  TransferMulti multi;
  std::stop_callback wake_on_cancel(token, [waker = multi.waker()] { waker->wake(); });
  if (token.stop_requested()) throw CommandError(file_wording.cancelled);
  log_info("uploading firmware file {} ({} bytes) to {}", file_path, total, url);
  FilePieces pieces(file, multi.waker());
  upload_to_device(multi, pieces, total, url, filename, progress, token, file_wording);
  log_info("firmware file uploaded to {}", url);
}

void cancel_firmware_upload(FirmwareUploadState& state) { cancel_transfer(state); }

}  // namespace qm
