/*
 * Registers four asynchronous commands; each reads its named arguments and calls the matching
 * firmware function. The manifest read returns the manifest as JSON; the transfers and the cancel
 * return null.
 */
#include "upload_commands.hpp"

#include "firmware_transfers.hpp"
#include "firmware_upload_state.hpp"
#include "manifest_fetch.hpp"

namespace qm {

void register_upload_commands(CommandTable& table) {
  table.add("fetch_server_firmware_manifest", CommandKind::Asynchronous, [](CommandContext& c) -> json {
    std::string url = c.args.text("url");
    return to_json(fetch_server_firmware_manifest(url));
  });

  table.add("stream_firmware_from_cdn", CommandKind::Asynchronous, [](CommandContext& c) -> json {
    std::string cdn_url = c.args.text("cdnUrl");
    std::string device_url = c.args.text("deviceUrl");
    std::string filename = c.args.text("filename");
    // The onProgress argument gives the channel the transfer reports progress on; it is
    // dereferenced without a check.
    auto progress = c.args.channel("onProgress");
    // Both transfers and the cancel use the state object that c.state<FirmwareUploadState>()
    // returns.
    stream_firmware_from_cdn(c.state<FirmwareUploadState>(), cdn_url, device_url, filename, *progress);
    return nullptr;
  });

  table.add("upload_firmware", CommandKind::Asynchronous, [](CommandContext& c) -> json {
    std::string file_path = c.args.text("filePath");
    std::string url = c.args.text("url");
    std::string filename = c.args.text("filename");
    auto progress = c.args.channel("onProgress");
    upload_firmware(c.state<FirmwareUploadState>(), file_path, url, filename, *progress);
    return nullptr;
  });

  table.add("cancel_firmware_upload", CommandKind::Asynchronous, [](CommandContext& c) -> json {
    cancel_firmware_upload(c.state<FirmwareUploadState>());
    return nullptr;
  });
}

}  // namespace qm
