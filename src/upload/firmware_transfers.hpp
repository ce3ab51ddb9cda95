#pragma once
// The two firmware transfers to a device and their cancellation. Each transfer streams: the bundle is
// never held whole, and every piece handed to the device is reported on the page's channel. A transfer
// fails by throwing CommandError with its one text.
#include <chrono>
#include <string>

#include "firmware_upload_state.hpp"
#include "shell/ipc.hpp"

namespace qm {

// Downloads `cdn_url` and posts it to `device_url` while it arrives.
void stream_firmware_from_cdn(FirmwareUploadState& state, const std::string& cdn_url, const std::string& device_url,
                              const std::string& filename, shell::Channel& progress);

// Posts the local file `file_path` to `url`.
void upload_firmware(FirmwareUploadState& state, const std::string& file_path, const std::string& url,
                     const std::string& filename, shell::Channel& progress);

// Cancels the transfer whose token is in the slot, if any.
void cancel_firmware_upload(FirmwareUploadState& state);

// A cancel does not stop a download that is still waiting for its answer's head; a head that has not
// arrived this long after the cancel is no longer waited for.
inline constexpr std::chrono::milliseconds cancelled_head_grace{1000};

}  // namespace qm
