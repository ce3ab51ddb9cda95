// Both firmware transfers against a staged distribution server and device on loopback.
#include "firmware_transfers.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/command.hpp"
#include "support/firmware_peers.hpp"
#include "support/recording_channel.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::CdnAnswer;
using test::DeviceBehaviour;
using test::FakeCdn;
using test::FakeDevice;
using test::make_bundle;
using test::RecordingChannel;
using Framing = CdnAnswer::Framing;

// What a transfer ended with: nothing for success, else its text.
using Outcome = std::optional<std::string>;

// Only CommandError becomes a text; any other exception leaves this call and fails the test.
Outcome outcome_of(const std::function<void()>& transfer) {
  try {
    transfer();
    return std::nullopt;
  } catch (const CommandError& e) {
    return std::string(e.what());
  }
}

// A transfer running on a thread of its own, as the router runs a command.
class Running {
 public:
  // std::launch::async starts the transfer on a new thread at once, and the future's destructor
  // waits for it, so a Running that goes out of scope blocks until its transfer ends.
  explicit Running(std::function<void()> transfer)
      : result_(std::async(std::launch::async, [t = std::move(transfer)] { return outcome_of(t); })) {}
  bool ended_within(std::chrono::milliseconds limit) { return result_.wait_for(limit) == std::future_status::ready; }
  // get() takes the result out of the future, so outcome() can be called once per Running; a
  // transfer still running after patient_limit fails the test, and get() still waits for it.
  Outcome outcome() {
    EXPECT_TRUE(ended_within(qm::test::patient_limit)) << "the transfer did not end";
    return result_.get();
  }

 private:
  std::future<Outcome> result_;
};

// Runs the CDN transfer on the calling thread, with bundle.raucb unless a name is given.
Outcome stream(FirmwareUploadState& state, const FakeCdn& cdn, const FakeDevice& device, RecordingChannel& channel,
               const std::string& filename = "bundle.raucb") {
  return outcome_of([&] { stream_firmware_from_cdn(state, cdn.url(), device.url(), filename, channel); });
}

// The lambda holds references, so state, cdn, device and channel must outlive the returned
// Running.
Running start_stream(FirmwareUploadState& state, const FakeCdn& cdn, const FakeDevice& device,
                     RecordingChannel& channel) {
  return Running([&] { stream_firmware_from_cdn(state, cdn.url(), device.url(), "bundle.raucb", channel); });
}

// The JSON of one progress message: the bytes sent so far and the bundle's total.
shell::json progress(std::uint64_t sent, std::uint64_t total) {
  return {{"event", "Progress"}, {"data", {{"sent", sent}, {"total", total}}}};
}
const shell::json finished = {{"event", "Finished"}};

bool has_finished(const RecordingChannel& channel) {
  for (const auto& m : channel.messages()) {
    if (m == finished) return true;
  }
  return false;
}

// Progress runs up in order to the total, every message names the same total, and Finished comes last.
void expect_progress_to_total(const std::vector<shell::json>& messages, std::uint64_t total) {
  ASSERT_GE(messages.size(), 2u);
  std::uint64_t last = 0;
  // The loop stops before the last message, which must be Finished; every earlier one must be
  // Progress.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i]["event"], "Progress") << messages[i].dump();
    EXPECT_EQ(messages[i]["data"]["total"], total);
    std::uint64_t sent = messages[i]["data"]["sent"];
    // The counts must rise strictly, so a repeated count fails, and the last one must equal the
    // total.
    EXPECT_GT(sent, last);
    last = sent;
  }
  EXPECT_EQ(last, total);
  EXPECT_EQ(messages.back(), finished);
}

// The three headers the device is told, in the order they came.
std::vector<std::string> upload_header_order(const test::RequestHead& head) {
  std::vector<std::string> order;
  // The other headers the client adds are skipped, so only the order of these three is compared.
  for (const auto& name : head.names()) {
    if (name == "Content-Type" || name == "X-Bundle-Filename" || name == "Content-Length") order.push_back(name);
  }
  return order;
}

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    // The process id keeps concurrent test processes apart, and the counter keeps the files of one
    // process apart.
    path_ = std::filesystem::temp_directory_path() /
            ("qm-upload-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".raucb");
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // The file is removed with the TempFile, so each bundle lasts only for its test's scope.
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

TEST(StreamFirmwareFromCdn, PostsTheDownloadByteExactWithTheThreeHeadersInOrder) {
  const std::string bundle = make_bundle(300000);
  FakeCdn cdn({.body = bundle});
  FakeDevice device;
  FirmwareUploadState state;
  RecordingChannel channel;

  EXPECT_EQ(stream(state, cdn, device, channel), std::nullopt);

  auto get = cdn.request();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->method, "GET");
  // The download asks for the bytes unencoded, and the loop below allows no request headers but
  // Host, Accept and Accept-Encoding.
  EXPECT_EQ(get->header("Accept-Encoding"), "identity");
  for (const auto& name : get->names()) {
    EXPECT_TRUE(name == "Host" || name == "Accept" || name == "Accept-Encoding") << "unexpected header " << name;
  }

  auto uploads = device.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& post = uploads[0].head;
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/v0/management/update/upload");
  EXPECT_EQ(upload_header_order(post),
            (std::vector<std::string>{"Content-Type", "X-Bundle-Filename", "Content-Length"}));
  EXPECT_EQ(post.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(post.header("X-Bundle-Filename"), "bundle.raucb");
  EXPECT_EQ(post.header("Content-Length"), "300000");
  // A declared length means no chunked framing, and the empty Expect line set by DeviceUpload
  // keeps the 100-continue header off.
  EXPECT_EQ(post.header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(post.header("Expect"), std::nullopt);
  EXPECT_TRUE(uploads[0].body == bundle) << "the device received other bytes";

  expect_progress_to_total(channel.messages(), 300000);
}

TEST(StreamFirmwareFromCdn, TakesTheSizeFromTheEtagOfAChunkedAnswer) {
  const std::string bundle = make_bundle(6699);
  // The tag gives 0x1a2b = 6699, the bundle's size; a chunked answer carries no Content-Length, so
  // only the ETag can supply the size.
  FakeCdn cdn({.headers = {"ETag: W/\"1a2b-5f3e0c\""}, .body = bundle, .framing = Framing::Chunked, .piece = 1000});
  FakeDevice device;
  FirmwareUploadState state;
  RecordingChannel channel;

  EXPECT_EQ(stream(state, cdn, device, channel), std::nullopt);
  auto uploads = device.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].head.header("Content-Length"), "6699");
  EXPECT_TRUE(uploads[0].body == bundle);
  expect_progress_to_total(channel.messages(), 6699);
}

TEST(StreamFirmwareFromCdn, FollowsARedirectToTheBundle) {
  const std::string bundle = make_bundle(40000);
  FakeCdn target({.body = bundle});
  // The device must receive the target's bundle, not the redirect's own body.
  FakeCdn redirect({.status_line = "HTTP/1.1 302 Found", .headers = {"Location: " + target.url()}, .body = "moved"});
  FakeDevice device;
  FirmwareUploadState state;
  RecordingChannel channel;

  EXPECT_EQ(stream(state, redirect, device, channel), std::nullopt);
  ASSERT_EQ(device.uploads().size(), 1u);
  EXPECT_TRUE(device.uploads()[0].body == bundle);
}

struct AnswerCase {
  const char* name;
  CdnAnswer answer;
  Outcome expected;  // nothing: the bundle streams; "{url}" stands for the bundle's URL
};

TEST(StreamFirmwareFromCdn, JudgesTheDistributionServersAnswerBeforeUploading) {
  const std::string body = make_bundle(5000);
  const std::string size_text = "Could not determine firmware size from CDN response (no Content-Length or ETag)";
  // Each answer is paired with its outcome. "x-br  extra" shows the encoding quoted as sent, and
  // IDENTITY and an empty value are accepted. 32 hex digits overflow 64 bits, "v1-abc" leaves
  // "v1", whose v is no hex digit, and "1388" is 0x1388 = 5000, the body's size. The 404 and 302
  // texts carry the standard phrase, not the server's.
  std::vector<AnswerCase> cases = {
      {"gzip",
       {.headers = {"Content-Encoding: gzip"}, .body = body},
       "CDN served compressed firmware (gzip); cannot stream"},
      {"br, with blanks kept inside",
       {.headers = {"Content-Encoding: x-br  extra"}, .body = body},
       "CDN served compressed firmware (x-br  extra); cannot stream"},
      {"IDENTITY", {.headers = {"Content-Encoding: IDENTITY"}, .body = body}, std::nullopt},
      {"empty encoding", {.headers = {"Content-Encoding:"}, .body = body}, std::nullopt},
      {"non-ASCII encoding counts as absent",
       {.headers = {"Content-Encoding: gz\xC3\xBCip"}, .body = body},
       std::nullopt},
      {"chunked without ETag", {.body = body, .framing = Framing::Chunked}, size_text},
      {"ETag of 32 hex digits",
       {.headers = {"ETag: \"0123456789abcdef0123456789abcdef\""}, .body = body, .framing = Framing::Chunked},
       size_text},
      {"ETag that is no number",
       {.headers = {"ETag: \"v1-abc\""}, .body = body, .framing = Framing::Chunked},
       size_text},
      {"close-delimited with ETag",
       {.headers = {"ETag: \"1388\""}, .body = body, .framing = Framing::CloseDelimited},
       std::nullopt},
      {"404 with its own phrase",
       {.status_line = "HTTP/1.1 404 Nope", .body = "missing"},
       "CDN returned 404 Not Found for {url}"},
      {"unknown status",
       {.status_line = "HTTP/1.1 599 Whatever", .body = "?"},
       "CDN returned 599 <unknown status code> for {url}"},
      {"redirect without Location",
       {.status_line = "HTTP/1.1 302 Found", .body = "?"},
       "CDN returned 302 Found for {url}"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCdn cdn(c.answer);
    FakeDevice device;
    FirmwareUploadState state;
    RecordingChannel channel;
    Outcome expected = c.expected;
    if (expected) {
      // Only the first "{url}" is replaced; 5 is its length.
      if (auto at = expected->find("{url}"); at != std::string::npos) expected->replace(at, 5, cdn.url());
    }
    EXPECT_EQ(stream(state, cdn, device, channel), expected);
    if (expected) {
      // A refused answer ends the transfer before the device is connected to and before any
      // progress is sent.
      EXPECT_EQ(device.connections(), 0) << "a refused answer reached the device";
      EXPECT_TRUE(channel.messages().empty());
    } else {
      ASSERT_EQ(device.uploads().size(), 1u);
      EXPECT_TRUE(device.uploads()[0].body == body);
    }
  }
}

TEST(StreamFirmwareFromCdn, ReportsTheDevicesErrorAnswerWithItsText) {
  struct Case {
    DeviceBehaviour device;
    std::string expected;
  };
  // With answer_early, the 413 comes before the body is read. The 0xFF byte in the 507's body is
  // not valid UTF-8 and comes back as EF BF BD, the encoding of U+FFFD.
  std::vector<Case> cases = {
      {{.status_line = "HTTP/1.1 500 Oops", .answer_body = "boom"}, "Server returned 500 Internal Server Error: boom"},
      {{.status_line = "HTTP/1.1 400 Bad Request", .answer_body = "certificate has expired"},
       "Server returned 400 Bad Request: certificate has expired"},
      {{.status_line = "HTTP/1.1 413 Too Big", .answer_body = "no room", .answer_early = true},
       "Server returned 413 Payload Too Large: no room"},
      {{.status_line = "HTTP/1.1 507 Full", .answer_body = "bad \xFF byte"},
       "Server returned 507 Insufficient Storage: bad \xEF\xBF\xBD byte"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeCdn cdn({.body = make_bundle(20000)});
    FakeDevice device(c.device);
    FirmwareUploadState state;
    RecordingChannel channel;
    EXPECT_EQ(stream(state, cdn, device, channel), c.expected);
    // An error answer never produces Finished, whatever progress went out before it.
    EXPECT_FALSE(has_finished(channel));
  }
}

TEST(StreamFirmwareFromCdn, EndsEveryBrokenExchangeInOneOfItsTexts) {
  const std::string bundle = make_bundle(300000);
  const std::string small = make_bundle(6699);
  struct Case {
    const char* name;
    CdnAnswer cdn;
    DeviceBehaviour device;
    std::string prefix;
  };
  // The prefix shows where the exchange broke: "Failed to download firmware" while the head is
  // unknown, "Transfer failed" after it. ETag 493e0 is 300000, the bundle's size, so only the cut
  // stops that download. 1a2b is 6699, five bytes short of the body, and 1a2c is 6700, one byte
  // more than the body. 8 << 20 is 8 MiB, enough that the upload is still sending when the device
  // closes.
  std::vector<Case> cases = {
      {"server closes before answering", {}, {}, "Failed to download firmware: "},
      {"not HTTP", {.status_line = "HELLO THERE", .body = bundle}, {}, "Failed to download firmware: "},
      {"download cut short", {.body = bundle, .drop_after = 100000}, {}, "Transfer failed: "},
      {"chunked download cut short",
       {.headers = {"ETag: \"493e0\""}, .body = bundle, .framing = Framing::Chunked, .drop_after = 150000},
       {},
       "Transfer failed: "},
      {"download longer than its ETag",
       {.headers = {"ETag: \"1a2b\""}, .body = small + "extra", .framing = Framing::Chunked},
       {},
       "Transfer failed: "},
      {"download shorter than its ETag",
       {.headers = {"ETag: \"1a2c\""}, .body = small, .framing = Framing::Chunked},
       {},
       "Transfer failed: "},
      {"device drops the upload", {.body = bundle}, {.drop_after = 50000}, "Transfer failed: "},
      {"device answers 200 before reading and closes",
       {.body = make_bundle(8 << 20)},
       {.answer_early = true, .drop_after_answer = true},
       "Transfer failed: "},
      {"device answers nonsense", {.body = bundle}, {.status_line = "NONSENSE"}, "Transfer failed: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FakeCdn> cdn;
    std::unique_ptr<test::LoopbackServer> closer;
    std::string cdn_url;
    // This case needs a peer that reads the request head and drops the connection without any
    // answer, so a bare LoopbackServer takes the CDN's place.
    if (std::string(c.name) == "server closes before answering") {
      closer = std::make_unique<test::LoopbackServer>([](test::PeerConnection& conn) {
        conn.read_head();
        conn.drop();
      });
      cdn_url = closer->url("/bundle");
    } else {
      cdn = std::make_unique<FakeCdn>(c.cdn);
      cdn_url = cdn->url();
    }
    FakeDevice device(c.device);
    FirmwareUploadState state;
    RecordingChannel channel;
    Outcome outcome =
        outcome_of([&] { stream_firmware_from_cdn(state, cdn_url, device.url(), "bundle.raucb", channel); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->rfind(c.prefix, 0), 0u) << *outcome;
    // A text made only of the prefix would give no cause.
    EXPECT_GT(outcome->size(), c.prefix.size()) << "no cause given";
    EXPECT_FALSE(has_finished(channel));
    for (const auto& upload : device.uploads()) {
      // Whatever broke, the device never gets more body than the Content-Length it was told; a
      // missing header counts as 0.
      std::uint64_t announced = std::stoull(upload.head.header("Content-Length").value_or("0"));
      EXPECT_LE(upload.body.size(), announced);
    }
  }
}

TEST(StreamFirmwareFromCdn, RefusesAFileNameThatWouldBreakTheHeaderBeforeSendingAnything) {
  // The five-byte constructor keeps the NUL, where the literal alone would end; DEL (0x7f) is
  // refused like the other control characters.
  for (std::string name : {std::string("a.raucb\r\nX-Evil: 1"), std::string("a\nb"), std::string("tab\there"),
                           std::string("nul\0x", 5), std::string("del\x7f")}) {
    SCOPED_TRACE(name);
    FakeCdn cdn({.body = "x"});
    FakeDevice device;
    FirmwareUploadState state;
    RecordingChannel channel;
    EXPECT_EQ(stream(state, cdn, device, channel, name), "Invalid bundle file name: it contains control characters");
    // The name is checked first, so neither server sees a connection.
    EXPECT_EQ(cdn.connections(), 0);
    EXPECT_EQ(device.connections(), 0);
  }
}

TEST(StreamFirmwareFromCdn, SendsAnEmptyOrNonAsciiFileNameUnchanged) {
  // The empty name goes out in DeviceUpload's "X-Bundle-Filename;" form and arrives as an empty
  // value; the UTF-8 bytes pass because only control characters are refused.
  for (std::string name : {std::string(), std::string("qm4200-\xC3\xA9t\xC3\xA9.raucb")}) {
    FakeCdn cdn({.body = "bundle"});
    FakeDevice device;
    FirmwareUploadState state;
    RecordingChannel channel;
    EXPECT_EQ(stream(state, cdn, device, channel, name), std::nullopt);
    ASSERT_EQ(device.uploads().size(), 1u);
    EXPECT_EQ(device.uploads()[0].head.header("X-Bundle-Filename"), name);
  }
}

TEST(StreamFirmwareFromCdn, GoesOnWhenThePageIsGone) {
  FakeCdn cdn({.body = make_bundle(100000)});
  FakeDevice device;
  FirmwareUploadState state;
  // Messages on this channel reach no page, yet the transfer must still complete and the device
  // must get the whole upload.
  RecordingChannel gone(true);
  EXPECT_EQ(stream(state, cdn, device, gone), std::nullopt);
  EXPECT_GE(gone.attempts(), 2u);  // progress and Finished were tried
  ASSERT_EQ(device.uploads().size(), 1u);
  EXPECT_TRUE(device.uploads()[0].complete);
}

// --- cancellation ---

TEST(CancelFirmwareUpload, WithNoTransferRunningChangesNothing) {
  FirmwareUploadState state;
  cancel_firmware_upload(state);
  // With nothing registered, a cancel must leave the slot empty.
  EXPECT_FALSE(state.slot.has_value());
}

TEST(CancelFirmwareUpload, DuringTheDownloadsHeadLetsTheAnswerDecide) {
  struct Case {
    std::string status_line;
    std::string expected;  // "{url}" stands for the bundle's URL
  };
  for (const Case& c : {Case{"HTTP/1.1 200 OK", "Transfer cancelled"},
                        Case{"HTTP/1.1 404 Not Found", "CDN returned 404 Not Found for {url}"}}) {
    SCOPED_TRACE(c.status_line);
    // The 400 ms head delay is shorter than cancelled_head_grace (1000 ms), so the head still
    // arrives after the cancel. A 200 then ends as cancelled, but a 404 reports its status,
    // because the status is judged before the cancel is checked.
    FakeCdn cdn({.status_line = c.status_line, .body = make_bundle(1000), .head_delay = 400ms});
    FakeDevice device;
    FirmwareUploadState state;
    RecordingChannel channel;
    Running transfer = start_stream(state, cdn, device, channel);
    ASSERT_TRUE(qm::test::eventually([&] { return cdn.request().has_value(); }));
    cancel_firmware_upload(state);
    std::string expected = c.expected;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, cdn.url());
    EXPECT_EQ(transfer.outcome(), expected);
    EXPECT_TRUE(channel.messages().empty());
    // No body reaches the device; any upload it saw is empty.
    for (const auto& upload : device.uploads()) EXPECT_TRUE(upload.body.empty());
  }
}

TEST(CancelFirmwareUpload, StopsADownloadThatNeverAnswersAfterAShortGrace) {
  // The CDN never sends a head, so only the grace after the cancel ends the wait for it.
  FakeCdn cdn({.body = "x", .no_head = true});
  FakeDevice device;
  FirmwareUploadState state;
  RecordingChannel channel;
  Running transfer = start_stream(state, cdn, device, channel);
  ASSERT_TRUE(cdn.stalled.wait());
  cancel_firmware_upload(state);
  EXPECT_TRUE(transfer.ended_within(qm::test::patient_limit)) << "the silent server held the cancel";
  EXPECT_EQ(transfer.outcome(), "Transfer cancelled");
  // The upload never started, so the device saw no connection.
  EXPECT_EQ(device.connections(), 0);
}

TEST(CancelFirmwareUpload, StopsAStalledDownloadMidBodyAtOnce) {
  const std::string bundle = make_bundle(300000);
  FakeCdn cdn({.body = bundle, .stall_after = 100000});
  FakeDevice device;
  FirmwareUploadState state;
  RecordingChannel channel;
  Running transfer = start_stream(state, cdn, device, channel);
  ASSERT_TRUE(cdn.stalled.wait());
  // At least one progress message shows that the upload began before the cancel.
  ASSERT_TRUE(channel.wait_for(1));
  cancel_firmware_upload(state);
  EXPECT_TRUE(transfer.ended_within(qm::test::patient_limit)) << "a stalled download held the cancel";
  EXPECT_EQ(transfer.outcome(), "Transfer cancelled");
  EXPECT_FALSE(has_finished(channel));
  // The CDN is released only after the outcome, so the cancel alone ended the transfer, and the
  // device got less than the bundle.
  cdn.release.open();
  for (const auto& upload : device.uploads()) EXPECT_LT(upload.body.size(), bundle.size());
}

TEST(CancelFirmwareUpload, StopsAnUploadTheDeviceStoppedReadingAtOnce) {
  struct Case {
    const char* name;
    bool from_file;
  };
  // 32 MiB is far more than the socket buffers hold, so with the device stalling after 65536
  // bytes, the upload gets stuck in sending rather than waiting for data.
  const std::string bundle = make_bundle(32 << 20);
  TempFile file(bundle);
  for (const Case& c : {Case{"stream", false}, Case{"file", true}}) {
    SCOPED_TRACE(c.name);
    FakeCdn cdn({.body = bundle, .piece = 1 << 20});
    FakeDevice device({.stall_after = 65536});
    FirmwareUploadState state;
    RecordingChannel channel;
    Running transfer([&] {
      if (c.from_file)
        upload_firmware(state, file.path(), device.url(), "bundle.raucb", channel);
      else
        stream_firmware_from_cdn(state, cdn.url(), device.url(), "bundle.raucb", channel);
    });
    ASSERT_TRUE(device.reached.wait());
    // Let the socket buffers fill so the upload itself is stuck in sending.
    std::this_thread::sleep_for(500ms);
    cancel_firmware_upload(state);
    EXPECT_TRUE(transfer.ended_within(qm::test::patient_limit)) << "a device that stopped reading held the cancel";
    // The wording names the transfer: Upload for the file, Transfer for the stream.
    EXPECT_EQ(transfer.outcome(), c.from_file ? "Upload cancelled" : "Transfer cancelled");
    EXPECT_FALSE(has_finished(channel));
    device.release.open();
  }
}

TEST(CancelFirmwareUpload, AfterTheWholeBodyDisregardsTheDevicesAcceptance) {
  const std::string bundle = make_bundle(100000);
  FakeCdn cdn({.body = bundle});
  // hold_answer keeps the device's answer back after the whole body arrives, so the cancel falls
  // between the last byte and the acceptance.
  FakeDevice device({.hold_answer = true});
  FirmwareUploadState state;
  RecordingChannel channel;
  Running transfer = start_stream(state, cdn, device, channel);
  ASSERT_TRUE(device.reached.wait());
  cancel_firmware_upload(state);
  EXPECT_TRUE(transfer.ended_within(qm::test::patient_limit));
  EXPECT_EQ(transfer.outcome(), "Transfer cancelled");
  device.release.open();
  ASSERT_EQ(device.uploads().size(), 1u);
  EXPECT_TRUE(device.uploads()[0].complete);
  EXPECT_FALSE(has_finished(channel));
  auto messages = channel.messages();
  ASSERT_FALSE(messages.empty());
  // The last message is the full count, 100000 of 100000, but Finished never follows it.
  EXPECT_EQ(messages.back(), progress(100000, 100000));
}

TEST(CancelFirmwareUpload, ReachesOnlyTheTransferStartedLast) {
  for (bool older_ends_first : {false, true}) {
    SCOPED_TRACE(older_ends_first ? "A ends before the cancel" : "cancel while both run");
    // Both downloads stall after 50000 bytes, so neither ends until its release is opened.
    FakeCdn cdn_a({.body = make_bundle(200000), .stall_after = 50000});
    FakeCdn cdn_b({.body = make_bundle(200000, 2), .stall_after = 50000});
    FakeDevice device;
    FirmwareUploadState state;
    RecordingChannel channel_a, channel_b;
    Running a = start_stream(state, cdn_a, device, channel_a);
    ASSERT_TRUE(cdn_a.stalled.wait());
    // B registers after A, so the cancels below must reach only B.
    Running b = start_stream(state, cdn_b, device, channel_b);
    ASSERT_TRUE(cdn_b.stalled.wait());

    if (older_ends_first) {
      cdn_a.release.open();
      EXPECT_EQ(a.outcome(), std::nullopt);
      // A's end must leave B's token in the slot.
      EXPECT_TRUE(state.slot.has_value()) << "A's end took B's token out of the slot";
      cancel_firmware_upload(state);
      EXPECT_EQ(b.outcome(), "Transfer cancelled");
    } else {
      cancel_firmware_upload(state);
      EXPECT_EQ(b.outcome(), "Transfer cancelled");
      // A must still be running 300 ms after the cancel, and it succeeds only once released.
      EXPECT_FALSE(a.ended_within(300ms)) << "the cancel reached the older transfer";
      cdn_a.release.open();
      EXPECT_EQ(a.outcome(), std::nullopt);
    }
    EXPECT_TRUE(has_finished(channel_a));
    EXPECT_FALSE(has_finished(channel_b));
    // Once both have ended, no token is left in the slot.
    EXPECT_FALSE(state.slot.has_value());
    cdn_b.release.open();
  }
}

// --- local files ---

TEST(UploadFirmware, SendsA150000ByteFileInThreePieces) {
  const std::string bundle = make_bundle(150000);
  TempFile file(bundle);
  FakeDevice device;
  FirmwareUploadState state;
  RecordingChannel channel;

  EXPECT_EQ(outcome_of([&] { upload_firmware(state, file.path(), device.url(), "local.raucb", channel); }),
            std::nullopt);
  // 150000 bytes go in pieces of 65536: 65536, then 131072, then the last 18928 bring the count to
  // 150000, each reported before Finished.
  EXPECT_EQ(channel.messages(), (std::vector<shell::json>{progress(65536, 150000), progress(131072, 150000),
                                                          progress(150000, 150000), finished}));
  auto uploads = device.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(upload_header_order(uploads[0].head),
            (std::vector<std::string>{"Content-Type", "X-Bundle-Filename", "Content-Length"}));
  EXPECT_EQ(uploads[0].head.header("Content-Length"), "150000");
  EXPECT_EQ(uploads[0].head.header("X-Bundle-Filename"), "local.raucb");
  EXPECT_TRUE(uploads[0].body == bundle);
  EXPECT_FALSE(state.slot.has_value());
}

TEST(UploadFirmware, AnEmptyFileSendsNoProgressAndTheDeviceDecides) {
  TempFile file("");
  struct Case {
    DeviceBehaviour device;
    Outcome expected;
    std::vector<shell::json> messages;
  };
  // An empty file sends Content-Length 0 and no progress message. A 200 gives just Finished; a 400
  // gives the device's text and no message at all.
  for (const Case& c : {Case{{}, std::nullopt, {finished}},
                        Case{{.status_line = "HTTP/1.1 400 Bad Request", .answer_body = "empty bundle"},
                             "Server returned 400 Bad Request: empty bundle",
                             {}}}) {
    FakeDevice device(c.device);
    FirmwareUploadState state;
    RecordingChannel channel;
    EXPECT_EQ(outcome_of([&] { upload_firmware(state, file.path(), device.url(), "empty.raucb", channel); }),
              c.expected);
    EXPECT_EQ(channel.messages(), c.messages);
    ASSERT_EQ(device.uploads().size(), 1u);
    EXPECT_EQ(device.uploads()[0].head.header("Content-Length"), "0");
    EXPECT_EQ(upload_header_order(device.uploads()[0].head),
              (std::vector<std::string>{"Content-Type", "X-Bundle-Filename", "Content-Length"}));
  }
}

TEST(UploadFirmware, FailsInItsOwnWordsForFilesItCannotSend) {
  TempFile file(make_bundle(1000));
  auto directory = std::filesystem::temp_directory_path();
  struct Case {
    std::string path;
    DeviceBehaviour device;
    std::string prefix;
    bool reaches_device;
  };
  // A missing path fails while opening, before any connection. A directory opens, so the upload
  // starts and its first read fails with the system's text. A 500 reports its body, and a device
  // that drops after 10 bytes ends the upload short.
  for (const Case& c :
       {Case{"/nonexistent/qm4200/bundle.raucb", {}, "Failed to open file: No such file or directory", false},
        Case{directory.string(), {}, "Upload failed: Is a directory", true},
        Case{file.path(),
             {.status_line = "HTTP/1.1 500 Oops", .answer_body = "boom"},
             "Server returned 500 Internal Server Error: boom",
             true},
        Case{file.path(), {.drop_after = 10}, "Upload failed: ", true}}) {
    SCOPED_TRACE(c.path);
    FakeDevice device(c.device);
    FirmwareUploadState state;
    RecordingChannel channel;
    Outcome outcome = outcome_of([&] { upload_firmware(state, c.path, device.url(), "bundle.raucb", channel); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->rfind(c.prefix, 0), 0u) << *outcome;
    if (c.reaches_device) {
      // The peer may accept the connection only after the client already gave up on it.
      qm::test::eventually([&] { return device.connections() > 0; });
    }
    // The connection count must match each case: none for the missing file, at least one for the
    // others.
    EXPECT_EQ(device.connections() > 0, c.reaches_device);
    EXPECT_FALSE(has_finished(channel));
    // Every failure, at any stage, takes the transfer's token out of the slot.
    EXPECT_FALSE(state.slot.has_value()) << "the transfer's token stayed in the slot";
  }
}

TEST(UploadFirmware, RefusesAFileNameWithControlCharacters) {
  TempFile file("bundle");
  FakeDevice device;
  FirmwareUploadState state;
  RecordingChannel channel;
  // The CR LF would start a header line of its own, so the name is refused before the device is
  // connected to.
  EXPECT_EQ(outcome_of([&] { upload_firmware(state, file.path(), device.url(), "x\r\nHost: evil", channel); }),
            "Invalid bundle file name: it contains control characters");
  EXPECT_EQ(device.connections(), 0);
}

}  // namespace
}  // namespace qm
