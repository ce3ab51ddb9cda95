#pragma once
// The self-update plug-in: "plugin:updater|check", "download", "install" and "download_and_install".
// Its endpoints and signing key come from the context's plug-in settings under "updater":
// {"endpoints": ["https://..."], "pubkey": "<base64 of a minisign public-key file>"}.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/plugin.hpp"

namespace shell {

struct UpdaterSettings {
  // Certificate authorities trusted for the endpoint and the downloads (PEM file); empty: the system's.
  std::string ca_file;
  // The program file an update replaces; empty: the running program.
  std::filesystem::path program_file;
  // Bound on one whole update check, per endpoint.
  std::chrono::milliseconds check_timeout{30'000};
  // A download fails when no byte arrives for this long.
  std::chrono::milliseconds stall_timeout{30'000};
  // The largest program file a download may bring, whether or not the server announces its size; well
  // above any program this application ships, far below what would fill the disk it lives on.
  std::uint64_t max_download_bytes = std::uint64_t{512} << 20;
};

std::shared_ptr<Plugin> updater_plugin(UpdaterSettings settings = {});

}  // namespace shell
