// The firmware commands as the router runs them for a page: argument keys, the shared slot, results.
#include "upload_commands.hpp"

#include <gtest/gtest.h>

#include "firmware_upload_state.hpp"
#include "support/command_fakes.hpp"
#include "support/firmware_peers.hpp"
#include "support/recording_channel.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::FakeCdn;
using test::FakeDevice;

// The page that calls: owns the progress channel with id 7.
class FakeCaller : public shell::Caller {
 public:
  const std::string& window_label() const override { return label_; }
  const std::string& url() const override { return url_; }
  // Only id 7 resolves to the recording channel and any other id gives nullptr, so the tests pass
  // 7 under shell::channel_key in onProgress to have the command's progress messages land in
  // channel_.
  std::shared_ptr<shell::Channel> channel(std::uint64_t id) override { return id == 7 ? channel_ : nullptr; }

  // Public so tests can read back every message a command sent during a call.
  std::shared_ptr<test::RecordingChannel> channel_ = std::make_shared<test::RecordingChannel>();

 private:
  std::string label_ = "main";
  std::string url_ = "app://localhost/settings";
};

class UploadCommands : public ::testing::Test {
 protected:
  UploadCommands() {
    // Registration must happen before any call, since dispatch_command looks commands up in
    // table_. The fresh FirmwareUploadState in the store gives every test an empty slot, which the
    // commands reach through app_.
    register_upload_commands(table_);
    app_.store.manage(std::make_shared<FirmwareUploadState>());
  }

  // Runs one call through the router and waits for its outcome.
  std::shared_ptr<test::RecordingResponder> call(const std::string& name, json args) {
    auto responder = std::make_shared<test::RecordingResponder>();
    auto invocation = test::make_invocation(name, std::move(args), responder);
    invocation.caller = caller_;
    // These are EXPECT rather than ASSERT, so a refused dispatch or a wait returning false is
    // recorded while the responder is still returned and the caller's own checks still run.
    EXPECT_TRUE(dispatch_command(table_, app_, std::move(invocation)));
    EXPECT_TRUE(responder->wait());
    return responder;
  }

  CommandTable table_;
  test::FakeApp app_;
  std::shared_ptr<FakeCaller> caller_ = std::make_shared<FakeCaller>();
};

TEST_F(UploadCommands, AreAllRegisteredAsAsynchronous) {
  for (const char* name :
       {"fetch_server_firmware_manifest", "stream_firmware_from_cdn", "upload_firmware", "cancel_firmware_upload"}) {
    // find gives nullptr for an unregistered name; the ASSERT ends this test before kind is read
    // through that pointer.
    const auto* entry = table_.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, CommandKind::Asynchronous);
  }
}

TEST_F(UploadCommands, StreamFirmwareFromCdnAnswersNullAndReportsOnTheChannel) {
  FakeCdn cdn({.body = test::make_bundle(70000)});
  FakeDevice device;
  auto outcome = call("stream_firmware_from_cdn", {{"cdnUrl", cdn.url()},
                                                   {"deviceUrl", device.url()},
                                                   {"filename", "qm4200.raucb"},
                                                   {"onProgress", {{shell::channel_key, 7u}}}});
  EXPECT_EQ(outcome->error(), std::nullopt);
  EXPECT_EQ(outcome->value(), json(nullptr));
  auto messages = caller_->channel_->messages();
  ASSERT_FALSE(messages.empty());
  // The last message must be the Finished event. The slot being empty afterwards shows that a
  // transfer which has finished leaves nothing behind for cancel_firmware_upload to stop.
  EXPECT_EQ(messages.back(), json({{"event", "Finished"}}));
  EXPECT_FALSE(app_.state<FirmwareUploadState>().slot);
}

TEST_F(UploadCommands, UploadFirmwareRejectsWithTheTransfersText) {
  FakeDevice device;
  auto outcome = call("upload_firmware", {{"filePath", "/nonexistent/b.raucb"},
                                          {"url", device.url()},
                                          {"filename", "b.raucb"},
                                          {"onProgress", {{shell::channel_key, 7u}}}});
  // The open failure of the transfer is passed through unchanged as the rejection text, with no
  // extra prefix.
  EXPECT_EQ(outcome->error(), "Failed to open file: No such file or directory");
}

TEST_F(UploadCommands, MissingArgumentsGiveTheArgumentText) {
  // url is left out. The text names it twice: once in the router's prefix with the command name,
  // and once in the argument parser's own message.
  auto outcome = call("upload_firmware", {{"filePath", "/tmp/x"}, {"filename", "b"}});
  ASSERT_TRUE(outcome->error());
  EXPECT_EQ(*outcome->error(),
            "invalid args `url` for command `upload_firmware`: command upload_firmware missing "
            "required key url");
}

TEST_F(UploadCommands, CancelFirmwareUploadAnswersNullAndEmptiesTheSlot) {
  auto& state = app_.state<FirmwareUploadState>();
  // register_transfer occupies the slot and hands back the stop_source that cancel is expected to
  // trigger.
  std::stop_source running = register_transfer(state);
  auto outcome = call("cancel_firmware_upload", json::object());
  EXPECT_EQ(outcome->value(), json(nullptr));
  EXPECT_TRUE(running.stop_requested());
  EXPECT_FALSE(state.slot);
  // A second cancel, with the slot already empty, still answers null rather than an error.
  EXPECT_EQ(call("cancel_firmware_upload", json::object())->value(), json(nullptr));
}

TEST_F(UploadCommands, FetchServerFirmwareManifestAnswersTheManifestObject) {
  FakeCdn server({.body = R"(["0.6.0","n","2026-01-02","https://dist.invalid/b.raucb"])"});
  auto outcome = call("fetch_server_firmware_manifest", {{"url", server.url()}});
  // The server's four-element array becomes an object keyed version, notes, pub_date and url,
  // taken in that order from the array.
  EXPECT_EQ(outcome->value(), json::parse(R"({"version":"0.6.0","notes":"n","pub_date":"2026-01-02",
                                              "url":"https://dist.invalid/b.raucb"})"));
}

}  // namespace
}  // namespace qm
