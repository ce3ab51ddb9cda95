#pragma once
// Reads the firmware manifest from the distribution server.
#include <chrono>
#include <string>

#include "server_manifest.hpp"

namespace qm {

// The longest the manifest read may take: the pages wait for it before they start polling devices, so
// a server that accepts the connection and never answers must not hold them.
inline constexpr std::chrono::milliseconds manifest_fetch_bound{15000};

// The largest manifest answer read: a server that sends more is refused before it fills the memory.
inline constexpr std::size_t manifest_answer_bound = 1 << 20;

// GET `url` and parse its body; throws CommandError with one of the manifest texts.
ServerManifest fetch_server_firmware_manifest(const std::string& url,
                                              std::chrono::milliseconds bound = manifest_fetch_bound);

}  // namespace qm
