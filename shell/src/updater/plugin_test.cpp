// The updater plug-in against a loopback HTTPS endpoint with a test CA and minisign keys made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "shell/updater_plugin.hpp"
#include "support/patience.hpp"
#include "support/plugin_fakes.hpp"
#include "support/recording_responder.hpp"
#include "support/updater_peer.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using qm::test::Answer;
using qm::test::MinisignKeys;
using qm::test::ScratchDir;
using qm::test::TestHttpsServer;

using qm::test::RecordingChannel;
using qm::test::RecordingResponder;

using FakeHost = qm::test::FakePluginHost;
using qm::test::FakeCaller;

// Encodes text as standard base64 with '=' padding, the form setup decodes from "pubkey". Each
// full group of three bytes becomes four digits, and a tail of one or two bytes becomes two or
// three digits plus padding; for example the 12 bytes of "hello\nworld\n" make four full groups
// and no padding.
std::string base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The condition stops before a partial group: with 7 bytes the groups start at 0 and 3, and the
  // loop leaves i at 6 with one byte for the tail.
  for (; i + 2 < text.size(); i += 3) {
    // Packs three bytes into a 24-bit number; the casts to unsigned char keep bytes with the high
    // bit set from turning negative and spoiling the upper bits.
    const auto n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                   static_cast<unsigned char>(text[i + 2]);
    // Takes six bits at a time, most significant first.
    for (int shift : {18, 12, 6, 0}) out += digits[(n >> shift) & 63];
  }
  // One byte left: its 8 bits fill the first digit and two bits of the second, whose low bits stay
  // zero, and "==" stands for the two missing bytes.
  if (i + 1 == text.size()) {
    const auto n = static_cast<unsigned char>(text[i]) << 16;
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    // Two bytes left: their 16 bits fill three digits, the last with two zero bits, and one '='
    // stands for the missing byte.
    const auto n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += digits[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// The last segment of artefact_path is the file name that binding() names by default, and
// download() checks the trusted comment against the file name of the offered URL, so the two must
// change together.
constexpr const char* endpoint_path = "/dist/qm4264r/latest.json";
constexpr const char* artefact_path = "/dist/qm4264r/qm4200-interface-0.6.0";
const std::string old_program = "#!/bin/sh\necho old program 0.5.1\n";

// Each test gets its own scratch folder, an HTTPS server whose CA lands in that folder, an old
// program in a folder of its own, and a signed copy of the new program.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built here, once dir_ exists, with the same CA path that make_plugin gives the plug-in as
    // its CA file.
    server_.emplace(dir_ / "ca.pem");
    // The program sits alone in a bin folder, so beside_program() sees only what the updater puts
    // next to it; artefact_ lives one folder up.
    program_ = dir_ / "bin" / "qm4200-interface";
    std::filesystem::create_directories(program_.parent_path());
    // The mode 0751 set next is what the install tests expect on the replaced program, so they
    // show the mode carries over.
    qm::test::write_file(program_, old_program);
    ::chmod(program_.c_str(), 0751);
    artefact_ = dir_ / "new-program";
    // The server sends new_program_ from memory while offer() signs this file, so both must hold
    // the same bytes for a signature to match what is downloaded.
    qm::test::write_file(artefact_, new_program_);
  }

  // The plug-in set up as the application would, trusting the test CA and `keys_`.
  std::shared_ptr<Plugin> make_plugin(std::vector<std::string> endpoints = {}, bool trust_ca = true) {
    // With no endpoints given, the plug-in asks only the fixture's server.
    if (endpoints.empty()) endpoints.push_back(server_->url(endpoint_path));
    // Every offer is compared against this running version.
    host_.context_.version = "0.5.1";
    // The shape setup reads: an "updater" object holding "endpoints" and the public-key file text
    // in base64.
    host_.context_.plugin_config = {
        {"updater", {{"endpoints", endpoints}, {"pubkey", base64(keys_.public_key_file_text())}}}};
    UpdaterSettings settings;
    // Without the test CA the plug-in has nothing that vouches for the server's certificate, which
    // the last case of FailedChecksSayWhy relies on.
    if (trust_ca) settings.ca_file = (dir_ / "ca.pem").string();
    // A set program_file keeps program_file() from falling back to the running program, here the
    // test binary.
    settings.program_file = program_;
    // A slow peer on a busy machine is still a peer that answers: only a hung test meets these.
    settings.check_timeout = qm::test::patient_limit;
    settings.stall_timeout = qm::test::patient_limit;
    // Set only by tests that ask for a bound; otherwise the settings' own default applies.
    if (max_download_bytes_) settings.max_download_bytes = *max_download_bytes_;
    auto plugin = updater_plugin(settings);
    plugin->setup(host_);
    return plugin;
  }

  // Serves an answer for `version` signed by keys_ with a trusted comment that names the version,
  // plus the new program at artefact_path; content_length false serves it without a
  // Content-Length.
  void offer(const std::string& version, json extra = json::object(), bool content_length = true) {
    json answer = {{"version", version},
                   {"date", "2026-07-22T10:00:00Z"},
                   {"body", "## Changes\n- faster"},
                   {"url", server_->url(artefact_path)},
                   {"signature", keys_.sign(artefact_, false, binding(version))}};
    // update() replaces whole top-level keys, so a test can swap the signature or URL, and
    // {"date", nullptr} leaves a null that the offer must drop.
    answer.update(extra);
    server_->answer(endpoint_path, Answer{200, answer.dump(), true});
    server_->answer(artefact_path, Answer{200, new_program_, content_length});
  }

  // The trusted comment a release is signed with: it names the file and the version.
  static std::string binding(const std::string& version, const std::string& file = "qm4200-interface-0.6.0") {
    // Fields are separated by tabs; RefusesAReleaseItsSignatureDoesNotName builds broken variants
    // of this form.
    return "timestamp:1784721001\tfile:" + file + "\tversion:" + version;
  }

  // Runs one command to its outcome.
  std::shared_ptr<RecordingResponder> call(Plugin& plugin, const std::string& command, json args = json::object()) {
    // handle answers on a detached thread, so wait() is what lets the test see the outcome.
    auto responder = std::make_shared<RecordingResponder>();
    Invocation invocation{"plugin:updater|" + command, std::move(args), caller_, responder};
    const PluginCall plugin_call{command, invocation, ResolvedScopes{}};
    // An exception escaping handle itself, as with bad arguments, becomes the rejection, so every
    // command has an outcome to check.
    try {
      EXPECT_TRUE(plugin.handle(host_, plugin_call));
    } catch (const std::exception& e) {
      responder->reject(e.what());
    }
    // A false wait() means no answer came in time; the returned responder then has neither value
    // nor error.
    EXPECT_TRUE(responder->wait()) << command << " never answered";
    return responder;
  }

  // Yields null both when the check found nothing newer and when it failed, so callers tell an
  // offer by is_object().
  json check_offer(Plugin& plugin) {
    auto answer = call(plugin, "check");
    EXPECT_FALSE(answer->error()) << *answer->error();
    return answer->value().value_or(json());
  }

  // The "onEvent" argument in the form call.channel_id reads; the fake caller hands back
  // caller_->channel_ for it, where events() reads the messages.
  static json channel_arg() { return {{"__channel__", 7u}}; }

  std::vector<json> events() { return caller_->channel_->messages(); }

  // What lies in the program's folder besides the program.
  std::vector<std::filesystem::path> beside_program() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(program_.parent_path())) {
      if (entry.path() != program_) found.push_back(entry.path());
    }
    return found;
  }

  // Update downloads in the temporary folder, where they once went ("qm-update-" and six random letters).
  static std::vector<std::filesystem::path> in_temp_folder() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.size() == 16 && name.starts_with("qm-update-")) found.push_back(entry.path());
    }
    return found;
  }

  // Holds when the program still has its old bytes and TempFile has removed the download.
  void expect_program_untouched() {
    EXPECT_EQ(qm::test::read_file(program_), old_program);
    for (const auto& left : beside_program()) ADD_FAILURE() << "left behind: " << left;
  }

  // Checks, downloads and installs the offer; the error, if any.
  std::optional<std::string> update_now() {
    auto plugin = make_plugin();
    const json update = check_offer(*plugin);
    // A null check result means nothing newer or a failed check; either way there is no rid to
    // download.
    if (!update.is_object()) return "nothing offered";
    auto result = call(*plugin, "download_and_install", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
    return result->error();
  }

  // Members are built in declaration order: dir_ comes first because server_, keys_ and the paths
  // use it, and it is destroyed last.
  ScratchDir dir_;
  std::optional<TestHttpsServer> server_;
  // keys_ is built from dir_ in this initializer, so dir_ must stay declared above it.
  MinisignKeys keys_{dir_, "trusted"};
  std::filesystem::path program_;
  std::filesystem::path artefact_;
  // 33 bytes of script plus 300,000 filler make 300,033 bytes, the size named in
  // DownloadIsBoundByItsAnnouncedSize's errors and more than four 64 KiB progress steps.
  std::string new_program_ = "#!/bin/sh\necho new program 0.6.0\n" + std::string(300'000, 'x');
  FakeHost host_;
  // Tests that count events replace its channel_ first.
  std::shared_ptr<FakeCaller> caller_ = std::make_shared<FakeCaller>();
  // Empty unless a test sets it before make_plugin.
  std::optional<std::uint64_t> max_download_bytes_;
};

// A plain TCP listener on 127.0.0.1 that never answers; it only tells whether anyone connected.
class SilentListener {
 public:
  // Binding to port 0 lets the kernel pick a free port, read back by getsockname; non-blocking
  // mode keeps reached() from waiting.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Any failed step throws, so a test never runs against a listener that isn't there.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The kernel completes connections without an accept, so one made earlier is still waiting here.
  bool reached() const {
    // On the non-blocking socket accept4 fails at once when no connection is waiting, so reached()
    // answers immediately.
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    ::close(connection);
    return true;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// While alive, this thread (and the threads it starts) lose root's leave to write where the file
// modes say no, so a read-only folder is read-only even for root.
class NoDacOverride {
 public:
  // Only root needs lowering: for any other user the folder's mode already refuses the write.
  NoDacOverride() {
    if (::geteuid() != 0) return;
    // Reads the calling thread's capability sets into saved_, two 32-bit words in version 3 of the
    // interface.
    if (::syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // CAP_DAC_OVERRIDE is below 32, so it lives in the first word; only the effective set changes,
    // and the destructor restores it from saved_.
    lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    if (::syscall(SYS_capset, &header_, lowered) != 0) throw std::runtime_error("capset failed");
    lowered_ = true;
  }
  ~NoDacOverride() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  NoDacOverride(const NoDacOverride&) = delete;
  NoDacOverride& operator=(const NoDacOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

// Comparison follows semantic versioning: a pre-release of 0.5.2 is above 0.5.1, 0.5.1-rc.1 is
// below it, and build metadata ranks equal, so "0.5.1+build.7" is not newer.
TEST_F(UpdaterTest, OffersOnlyVersionsAboveTheRunningOne) {
  struct Case {
    const char* offered;
    bool newer;
  };
  for (const Case& c : {Case{"0.6.0", true}, Case{"0.5.2-beta.1", true}, Case{"1.0.0", true}, Case{"0.5.1", false},
                        Case{"0.5.1-rc.1", false}, Case{"0.5.0", false}, Case{"0.5.1+build.7", false}}) {
    // Each case replaces the served answer and asks with a new plug-in.
    offer(c.offered);
    auto plugin = make_plugin();
    const json answer = check_offer(*plugin);
    if (c.newer) {
      EXPECT_TRUE(answer.is_object()) << c.offered;
      EXPECT_EQ(answer.value("version", ""), c.offered);
    } else {
      EXPECT_TRUE(answer.is_null()) << c.offered << ": " << answer.dump();
    }
  }
}

TEST_F(UpdaterTest, OfferCarriesTheAnswerAndAResourceId) {
  offer("0.6.0", {{"extra", 5}});
  auto plugin = make_plugin();
  const json answer = check_offer(*plugin);
  ASSERT_TRUE(answer.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  // The list follows the order check() inserts the keys; the answer's extra field shows up only
  // inside rawJson.
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "version", "currentVersion", "date", "body", "rawJson"}));
  EXPECT_TRUE(answer["rid"].is_number_unsigned());
  EXPECT_EQ(answer["currentVersion"], "0.5.1");
  EXPECT_EQ(answer["date"], "2026-07-22T10:00:00Z");
  EXPECT_EQ(answer["body"], "## Changes\n- faster");
  EXPECT_EQ(answer["rawJson"]["extra"], 5);
  EXPECT_EQ(answer["rawJson"]["url"], server_->url(artefact_path));
  // The check asks the endpoint once and never touches the program file itself.
  EXPECT_EQ(server_->requests(endpoint_path), 1);
  EXPECT_EQ(server_->requests(artefact_path), 0);
}

TEST_F(UpdaterTest, OfferWithoutNotesOrDateLeavesThemOut) {
  // Nulls from the endpoint count as absent and are left out of the offer.
  offer("0.6.0", {{"date", nullptr}, {"body", nullptr}});
  auto plugin = make_plugin();
  const json answer = check_offer(*plugin);
  ASSERT_TRUE(answer.is_object());
  EXPECT_FALSE(answer.contains("date"));
  EXPECT_FALSE(answer.contains("body"));
}

TEST_F(UpdaterTest, InstallsAVerifiedUpdateWithProgress) {
  // Runs once per signature form; the program is rewritten each round because the previous round
  // replaced it.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    qm::test::write_file(program_, old_program);
    offer("0.6.0", {{"signature", keys_.sign(artefact_, legacy, binding("0.6.0"))}});
    // A fresh channel per round, so events() holds only this round's messages.
    caller_->channel_ = std::make_shared<RecordingChannel>();
    auto plugin = make_plugin();
    const json update = check_offer(*plugin);
    ASSERT_TRUE(update.is_object());
    auto result = call(*plugin, "download_and_install", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
    ASSERT_FALSE(result->error()) << *result->error();
    EXPECT_EQ(qm::test::read_file(program_), new_program_);
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);

    const std::vector<json> seen = events();
    // At least Started, one Progress and Finished.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), json({{"event", "Started"}, {"data", {{"contentLength", new_program_.size()}}}}));
    EXPECT_EQ(seen.back(), json({{"event", "Finished"}}));
    std::uint64_t total = 0;
    // Every message between the first and last is Progress with a non-zero length, since flush
    // sends nothing when no bytes are pending, and the lengths add up to the whole file.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
      EXPECT_EQ(seen[i]["event"], "Progress");
      EXPECT_GT(seen[i]["data"]["chunkLength"].get<std::uint64_t>(), 0u);
      total += seen[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, new_program_.size());
  }
}

TEST_F(UpdaterTest, UnannouncedSizeStartsWithoutContentLength) {
  offer("0.6.0", json::object(), /*content_length=*/false);
  auto plugin = make_plugin();
  const json update = check_offer(*plugin);
  auto result = call(*plugin, "download_and_install", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
  ASSERT_FALSE(result->error()) << *result->error();
  const std::vector<json> seen = events();
  ASSERT_GE(seen.size(), 2u);
  // With no announced size, Started carries an empty data object.
  EXPECT_EQ(seen.front(), json({{"event", "Started"}, {"data", json::object()}}));
  std::uint64_t total = 0;
  for (const json& e : seen) {
    if (e["event"] == "Progress") total += e["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, new_program_.size());
  EXPECT_EQ(qm::test::read_file(program_), new_program_);
}

TEST_F(UpdaterTest, RefusesWhatTheKeyDidNotSign) {
  MinisignKeys stranger(dir_, "stranger");
  qm::test::write_file(dir_ / "other", "some other file");
  std::string signature = keys_.sign(artefact_);
  std::string forged_comment = signature;
  // Replaces the 29 characters of "trusted comment: test release" with text of the same length,
  // leaving the file's signature intact so only the comment's own signature fails.
  forged_comment.replace(forged_comment.find("trusted comment: test release"), 29, "trusted comment: test relaxed");
  struct Case {
    const char* name;
    std::string signature;
    const char* error;
  };
  // These signatures fail verify_file, which runs before the binding check; their default comment
  // names no file, yet the expected errors are the verification ones.
  const std::vector<Case> cases = {
      {"signature of another file", keys_.sign(dir_ / "other"),
       "The update's signature is invalid: the signature does not match the file"},
      {"another key", stranger.sign(artefact_), "not with the trusted key"},
      {"altered trusted comment", forged_comment, "the trusted comment's signature does not match"},
      {"not a signature", "hello", "the signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer("0.6.0", {{"signature", c.signature}});
    auto plugin = make_plugin();
    const json update = check_offer(*plugin);
    ASSERT_TRUE(update.is_object());
    auto result = call(*plugin, "download_and_install", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
    ASSERT_TRUE(result->error());
    EXPECT_NE(result->error()->find(c.error), std::string::npos) << *result->error();
    expect_program_untouched();
  }
}

TEST_F(UpdaterTest, RefusesAReleaseItsSignatureDoesNotName) {
  struct Case {
    const char* name;
    const char* offered;
    std::string comment;
    const char* error;
  };
  // Each signature is valid for the served file; only its trusted comment disagrees with the
  // offer.
  const std::vector<Case> cases = {
      {"an older release offered as newer", "9.9.9", binding("0.4.0"), R"(names version "0.4.0", not "9.9.9")"},
      {"another file", "0.6.0", binding("0.6.0", "qm4200-interface-0.4.0"),
       R"(names file "qm4200-interface-0.4.0", not "qm4200-interface-0.6.0")"},
      {"no version", "0.6.0", "timestamp:1784721001\tfile:qm4200-interface-0.6.0", "names no version"},
      {"free text", "0.6.0", "test release", "names no file"},
      {"two versions", "0.6.0", binding("0.6.0") + " version:0.4.0", "names two versions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.offered, {{"signature", keys_.sign(artefact_, false, c.comment)}});
    auto plugin = make_plugin();
    const json update = check_offer(*plugin);
    ASSERT_TRUE(update.is_object());
    auto result = call(*plugin, "download_and_install", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
    ASSERT_TRUE(result->error());
    EXPECT_EQ(result->error()->rfind("The update's signature does not cover this release: ", 0), 0u)
        << *result->error();
    EXPECT_NE(result->error()->find(c.error), std::string::npos) << *result->error();
    expect_program_untouched();
  }
}

// Binding to port 0 takes a free port, and closing the socket leaves it with no listener, so
// connecting is refused.
TEST_F(UpdaterTest, FailedChecksSayWhy) {
  // A port nobody listens on.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + endpoint_path;
  ::close(s);

  server_->answer("/broken.json", Answer{200, "{\"version\": 3", true});
  server_->answer("/no-url.json", Answer{200, R"({"version":"0.6.0","signature":"x"})", true});
  server_->answer("/odd.json", Answer{200, R"({"version":"six","url":"https://a/b","signature":"x"})", true});
  struct Case {
    std::string endpoint;
    bool trust_ca;
    const char* error;
  };
  // Each plug-in has a single endpoint, so check throws that endpoint's own error text.
  const std::vector<Case> cases = {
      {closed, true, "Failed to reach the update endpoint"},
      {server_->url("/missing.json"), true, "answered HTTP 404"},
      {server_->url("/broken.json"), true, "sent an invalid answer"},
      {server_->url("/no-url.json"), true, "\"url\" is missing"},
      {server_->url("/odd.json"), true, "not a semantic version"},
      {server_->url(endpoint_path), false, "Failed to reach the update endpoint"},  // certificate not trusted
  };
  offer("0.6.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto plugin = make_plugin({c.endpoint}, c.trust_ca);
    auto answer = call(*plugin, "check");
    ASSERT_TRUE(answer->error());
    EXPECT_NE(answer->error()->find(c.error), std::string::npos) << *answer->error();
  }
}

TEST_F(UpdaterTest, FailedDownloadLeavesTheProgram) {
  // The check succeeds, and only the program file's request fails.
  offer("0.6.0");
  server_->answer(artefact_path, Answer{404, "gone", true});
  auto plugin = make_plugin();
  const json update = check_offer(*plugin);
  auto result = call(*plugin, "download_and_install", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
  ASSERT_TRUE(result->error());
  EXPECT_EQ(*result->error(), "Failed to download the update: the server answered HTTP 404");
  expect_program_untouched();
}

// One plug-in serves both rounds: a download that is dropped, then one that is installed.
TEST_F(UpdaterTest, DownloadWaitsBesideTheProgramUntilInstalledOrDropped) {
  offer("0.6.0");
  auto plugin = make_plugin();
  const auto before = in_temp_folder();
  for (bool install : {false, true}) {
    SCOPED_TRACE(install ? "installed" : "dropped");
    const json update = check_offer(*plugin);
    auto downloaded = call(*plugin, "download", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
    ASSERT_FALSE(downloaded->error()) << *downloaded->error();
    // The download goes beside the program, not to the system's temporary folder.
    EXPECT_EQ(in_temp_folder(), before);
    const auto waiting = beside_program();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(qm::test::read_file(waiting[0]), new_program_);
    struct stat st {};
    ASSERT_EQ(::stat(waiting[0].c_str(), &st), 0);
    // mkstemp makes the file with mode 0600; the mode carried by the installed program is checked
    // separately below.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (install) {
      auto installed = call(*plugin, "install", {{"rid", update["rid"]}});
      ASSERT_FALSE(installed->error()) << *installed->error();
      EXPECT_EQ(qm::test::read_file(program_), new_program_);
      ASSERT_EQ(::stat(program_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0751u);
      EXPECT_EQ(beside_program(), std::vector<std::filesystem::path>{});
    } else {
      // The page gave the offer up: the call's own thread may still hold it for a moment.
      ASSERT_TRUE(host_.resources_.close(update["rid"].get<std::uint32_t>()));
      EXPECT_TRUE(qm::test::eventually([&] { return beside_program().empty(); }));
      expect_program_untouched();
    }
  }
}

TEST_F(UpdaterTest, ReadOnlyProgramFolderFailsBeforeDownloading) {
  offer("0.6.0");
  auto plugin = make_plugin();
  const json update = check_offer(*plugin);
  ::chmod(program_.parent_path().c_str(), 0555);
  std::shared_ptr<RecordingResponder> result;
  {
    // Scoped to the call alone, so root regains its leave before the folder's mode is put back.
    NoDacOverride read_only_for_root;
    result = call(*plugin, "download_and_install", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
  }
  ::chmod(program_.parent_path().c_str(), 0755);
  ASSERT_TRUE(result->error());
  EXPECT_EQ(*result->error(), "Cannot download the update: the folder " + program_.parent_path().string() +
                                  " is not writable (Permission denied)");
  // No request reached the server: the failure came before fetching.
  EXPECT_EQ(server_->requests(artefact_path), 0);
  expect_program_untouched();
}

// The answer names no size, so the download's own Content-Length announces it, and without one the
// configured bound holds; here the bound is the new program's exact size.
TEST_F(UpdaterTest, DownloadIsBoundByItsAnnouncedSize) {
  const std::uint64_t size = new_program_.size();
  struct Case {
    const char* name;
    Answer answer;
    const char* error;  // nullptr: installs
  };
  // Each case pits the served body against the bound of 300,033 bytes: an announced size above it
  // is refused before reading, while chunked or connection-ended bodies fail once reading passes
  // it.
  const std::vector<Case> cases = {
      {"exact size announced", Answer{.body = new_program_}, nullptr},
      {"exact size chunked", Answer{.body = new_program_, .chunked = true}, nullptr},
      {"exact size, ended by the connection", Answer{.body = new_program_, .content_length = false}, nullptr},
      {"bytes past the announced size are not taken", Answer{.body = new_program_ + "y", .announced_length = size},
       nullptr},
      {"one byte more announced", Answer{.body = new_program_ + "y"},
       "the server announces 300034 bytes, more than the 300033 allowed"},
      {"one byte more chunked", Answer{.body = new_program_ + "y", .chunked = true},
       "the answer is larger than 300033 bytes"},
      {"one byte more, ended by the connection", Answer{.body = new_program_ + "y", .content_length = false},
       "the answer is larger than 300033 bytes"},
      {"64 MiB chunked", Answer{.body = new_program_, .chunked = true, .filler_bytes = 64u << 20},
       "the answer is larger than 300033 bytes"},
      {"64 MiB announced", Answer{.body = new_program_, .filler_bytes = 64u << 20}, "more than the 300033 allowed"},
      {"shorter than announced", Answer{.body = new_program_.substr(0, 1000), .announced_length = size},
       "Failed to download the update: "},
      {"chunked, cut short", Answer{.body = new_program_.substr(0, 1000), .chunked = true, .final_chunk = false},
       "Failed to download the update: "},
  };
  // The bound set before update_now builds its plug-in.
  max_download_bytes_ = size;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qm::test::write_file(program_, old_program);
    offer("0.6.0");
    server_->answer(artefact_path, c.answer);
    // The server's counter runs across rounds, so only the difference belongs to this case.
    const std::uint64_t sent_before = server_->body_bytes_sent(artefact_path);
    const std::optional<std::string> error = update_now();
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(qm::test::read_file(program_), new_program_);
      EXPECT_EQ(beside_program(), std::vector<std::filesystem::path>{});
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("Failed to download the update: ", 0), 0u) << *error;
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    expect_program_untouched();
    // Refused early: the client stopped reading long before the peer's 64 MiB were through.
    EXPECT_LT(server_->body_bytes_sent(artefact_path) - sent_before, std::uint64_t{16} << 20);
  }
}

TEST_F(UpdaterTest, RedirectsAreFollowedOnlyToHttps) {
  // The listener never speaks TLS or HTTP; if it is never reached, the client refused the redirect
  // without connecting.
  SilentListener plain;
  const std::string moved = "/dist/qm4264r/moved";
  struct Case {
    const char* name;
    std::string location;
    bool installs;
  };
  const std::vector<Case> cases = {
      {"https to https", server_->url(artefact_path), true},
      {"https to http", plain.url("http", artefact_path), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qm::test::write_file(program_, old_program);
    offer("0.6.0",
          {{"url", server_->url(moved)}, {"signature", keys_.sign(artefact_, false, binding("0.6.0", "moved"))}});
    // The redirect target differs per case, while the first request always goes to the fixture's
    // HTTPS server.
    server_->answer(moved, Answer{.status = 302, .body = "", .location = c.location});
    const std::optional<std::string> error = update_now();
    EXPECT_FALSE(plain.reached());
    if (c.installs) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(qm::test::read_file(program_), new_program_);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->rfind("Failed to download the update: ", 0), 0u) << *error;
      expect_program_untouched();
    }
  }
  // Nor does the check itself leave https.
  server_->answer("/dist/qm4264r/moved.json",
                  Answer{.status = 302, .body = "", .location = plain.url("http", endpoint_path)});
  // The check itself is redirected to plain http.
  auto plugin = make_plugin({server_->url("/dist/qm4264r/moved.json")});
  auto answer = call(*plugin, "check");
  ASSERT_TRUE(answer->error());
  EXPECT_NE(answer->error()->find("Failed to reach the update endpoint"), std::string::npos) << *answer->error();
  EXPECT_FALSE(plain.reached());
}

TEST_F(UpdaterTest, DownloadThenInstallSeparately) {
  offer("0.6.0");
  auto plugin = make_plugin();
  const json update = check_offer(*plugin);
  // Installing with no verified file is refused.
  auto early = call(*plugin, "install", {{"rid", update["rid"]}});
  ASSERT_TRUE(early->error());
  EXPECT_EQ(*early->error(), "The update has not been downloaded yet");

  auto downloaded = call(*plugin, "download", {{"rid", update["rid"]}, {"onEvent", channel_arg()}});
  ASSERT_FALSE(downloaded->error()) << *downloaded->error();
  // A finished download leaves the program alone until install is called.
  EXPECT_EQ(qm::test::read_file(program_), old_program);
  auto installed = call(*plugin, "install", {{"rid", update["rid"]}});
  ASSERT_FALSE(installed->error()) << *installed->error();
  EXPECT_EQ(qm::test::read_file(program_), new_program_);
  // Install reuses the verified file instead of fetching again.
  EXPECT_EQ(server_->requests(artefact_path), 1);
}

TEST_F(UpdaterTest, ClosedOrUnknownResourceIsRefused) {
  offer("0.6.0");
  auto plugin = make_plugin();
  const json update = check_offer(*plugin);
  const auto rid = update["rid"].get<std::uint32_t>();
  // Once closed, the rid no longer finds the offer.
  ASSERT_TRUE(host_.resources_.close(rid));
  auto result = call(*plugin, "download_and_install", {{"rid", rid}, {"onEvent", channel_arg()}});
  ASSERT_TRUE(result->error());
  EXPECT_EQ(*result->error(), "resource id " + std::to_string(rid) + " is invalid");
  // Without a "rid" argument the error names the argument.
  auto missing = call(*plugin, "install", json::object());
  ASSERT_TRUE(missing->error());
  EXPECT_NE(missing->error()->find("rid"), std::string::npos);
}

TEST_F(UpdaterTest, SetupRefusesABadConfiguration) {
  struct Case {
    const char* name;
    json config;
  };
  const std::string key = base64(keys_.public_key_file_text());
  // Each case fails in setup: an http endpoint, a missing key, text that is not base64, and base64
  // that is not a key.
  const std::vector<Case> cases = {
      {"plain http endpoint", {{"endpoints", {"http://127.0.0.1/latest.json"}}, {"pubkey", key}}},
      {"no key", {{"endpoints", {"https://127.0.0.1/latest.json"}}}},
      {"key not base64", {{"endpoints", {"https://127.0.0.1/latest.json"}}, {"pubkey", "not base64!"}}},
      {"key not a key", {{"endpoints", {"https://127.0.0.1/latest.json"}}, {"pubkey", base64("hello\nworld\n")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.context_.version = "0.5.1";
    host_.context_.plugin_config = {{"updater", c.config}};
    // Built with default settings, since setup only reads the context.
    auto plugin = updater_plugin();
    EXPECT_THROW(plugin->setup(host_), std::exception);
  }
}

}  // namespace
}  // namespace shell
