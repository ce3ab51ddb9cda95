/*
 * Converts a progress event into the adjacently tagged JSON the page reads (Progress with sent and
 * total, or a bare Finished) and sends it on the page's channel. Any std::exception thrown by the
 * send is swallowed, so a page that has closed cannot abort a transfer that is still running.
 */
#include "upload_progress_event.hpp"

#include <exception>

namespace qm {

shell::json to_json(const UploadProgressEvent& event) {
  shell::json message = shell::json::object();
  if (const auto* progress = std::get_if<UploadProgress>(&event)) {
    message["event"] = "Progress";
    message["data"] = {{"sent", progress->sent}, {"total", progress->total}};
  } else {
    message["event"] = "Finished";
  }
  return message;
}

void send_progress(shell::Channel& channel, const UploadProgressEvent& event) {
  try {
    channel.send(to_json(event));
  } catch (const std::exception&) {
    // Undeliverable progress is ignored: the transfer goes on.
  }
}

}  // namespace qm
