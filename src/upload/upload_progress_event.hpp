#pragma once
// The progress messages of a firmware transfer on the page's channel, as adjacently tagged JSON.
#include <cstdint>
#include <variant>

#include "shell/ipc.hpp"
#include "shell/json.hpp"

namespace qm {

struct UploadProgress {
  std::uint64_t sent = 0;   // bytes handed to the upload request so far, the last piece included
  std::uint64_t total = 0;  // the byte count announced to the device
};
struct UploadFinished {};

using UploadProgressEvent = std::variant<UploadProgress, UploadFinished>;

// {"event":"Progress","data":{"sent":S,"total":T}} or {"event":"Finished"}.
shell::json to_json(const UploadProgressEvent& event);

// Sends the event; a page that is gone does not stop the transfer.
void send_progress(shell::Channel& channel, const UploadProgressEvent& event);

}  // namespace qm
