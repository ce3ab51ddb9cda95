// Certificates are checked: a server whose certificate no trusted authority signed gets no request.
#include <gtest/gtest.h>

#include "core/command.hpp"
#include "firmware_transfers.hpp"
#include "manifest_fetch.hpp"
#include "support/firmware_peers.hpp"
#include "support/loopback_tls_peer.hpp"
#include "support/recording_channel.hpp"

namespace qm {
namespace {

// Gives the CommandError message, or a marker when the call succeeds.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "<succeeded>";
}

TEST(TlsVerification, AnUntrustedCertificateStopsTheDownloadAndTheManifestRead) {
  test::UntrustedTlsServer server;
  test::FakeDevice device;
  FirmwareUploadState state;
  test::RecordingChannel channel;

  // Both calls must fail with their own prefix and a message that mentions the certificate.
  std::string download = error_of(
      [&] { stream_firmware_from_cdn(state, server.url("/bundle.raucb"), device.url(), "bundle.raucb", channel); });
  EXPECT_EQ(download.rfind("Failed to download firmware: ", 0), 0u) << download;
  EXPECT_NE(download.find("certificate"), std::string::npos) << download;

  std::string manifest = error_of([&] { fetch_server_firmware_manifest(server.url("/latest.json")); });
  EXPECT_EQ(manifest.rfind("Failed to fetch manifest: ", 0), 0u) << manifest;
  EXPECT_NE(manifest.find("certificate"), std::string::npos) << manifest;

  // No request reached the server, since the handshake was refused first; the device saw no
  // connection, so the upload never began.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ(device.connections(), 0);
}

}  // namespace
}  // namespace qm
