// The manifest read against a staged distribution server on loopback.
#include "manifest_fetch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/command.hpp"
#include "support/firmware_peers.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::CdnAnswer;
using test::FakeCdn;

const std::string manifest_json =
    R"({"version":"0.6.0","notes":"Fixes","pub_date":"2026-01-02","url":"https://dist.invalid/b.raucb"})";

// A fetch that does not throw returns "<fetched>", so an unexpected success shows up as a mismatch
// in the comparison that follows.
std::string error_of(const std::string& url, std::chrono::milliseconds bound = manifest_fetch_bound) {
  try {
    fetch_server_firmware_manifest(url, bound);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "<fetched>";
}

TEST(FetchServerFirmwareManifest, ReturnsTheManifest) {
  FakeCdn server({.body = manifest_json});
  EXPECT_EQ(fetch_server_firmware_manifest(server.url()),
            (ServerManifest{"0.6.0", "Fixes", "2026-01-02", "https://dist.invalid/b.raucb"}));
  auto request = server.request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  // The request may carry only these header names: any other header the client adds fails here and
  // is named in the message.
  for (const auto& name : request->names()) EXPECT_TRUE(name == "Host" || name == "Accept") << name;
}

TEST(FetchServerFirmwareManifest, FollowsARedirect) {
  FakeCdn target({.body = manifest_json});
  // This server answers only with a 301 whose Location points at `target`, so the version can come
  // only from following the redirect.
  FakeCdn moved({.status_line = "HTTP/1.1 301 Moved Permanently", .headers = {"Location: " + target.url()}});
  EXPECT_EQ(fetch_server_firmware_manifest(moved.url()).version, "0.6.0");
}

TEST(FetchServerFirmwareManifest, FailsWithItsTexts) {
  struct Case {
    const char* name;
    CdnAnswer answer;
    std::string expected;  // a prefix when it ends in ": "
  };
  std::vector<Case> cases = {
      {"404 with its own phrase",
       {.status_line = "HTTP/1.1 404 Nope", .body = "missing"},
       "Manifest request returned 404 Not Found"},
      {"unknown status",
       {.status_line = "HTTP/1.1 599 Odd", .body = "?"},
       "Manifest request returned 599 <unknown status code>"},
      // The error answer's body never comes: it is not waited for.
      {"404 whose body stalls",
       {.status_line = "HTTP/1.1 404 Not Found", .body = "abcdef", .stall_after = 0},
       "Manifest request returned 404 Not Found"},
      {"notes null",
       {.body = R"({"version":"1","notes":null,"pub_date":"d","url":"u"})"},
       "Failed to parse manifest: invalid type: null, expected a string at line 1 column 27"},
      {"not JSON", {.body = "<html>"}, "Failed to parse manifest: "},
      {"body cut short", {.body = manifest_json, .drop_after = 10}, "Failed to read manifest: "},
      {"not HTTP", {.status_line = "SSH-2.0", .body = manifest_json}, "Failed to fetch manifest: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCdn server(c.answer);
    std::string error = error_of(server.url(), qm::test::patient_limit);
    // A text ending in ": " is checked as a prefix, and the error must also be longer than it, so
    // some cause follows the prefix.
    if (c.expected.ends_with(": ")) {
      EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
      EXPECT_GT(error.size(), c.expected.size());
    } else {
      EXPECT_EQ(error, c.expected);
    }
    server.release.open();
  }
}

TEST(FetchServerFirmwareManifest, ARefusedConnectionIsAFetchFailure) {
  std::string url;
  {
    // The server is destroyed before the fetch, so nothing accepts the connection and the head
    // never arrives, which gives the fetch-failure prefix.
    FakeCdn gone({.body = manifest_json});
    url = gone.url();
  }
  std::string error = error_of(url);
  EXPECT_EQ(error.rfind("Failed to fetch manifest: ", 0), 0u) << error;
}

TEST(FetchServerFirmwareManifest, RefusesAnAnswerAboveItsBound) {
  // A manifest is a few hundred bytes; a server that sends more must not grow the program's memory.
  const std::string padded = manifest_json.substr(0, manifest_json.size() - 1) + R"(,"pad":")";
  struct Case {
    const char* name;
    std::size_t size;
    CdnAnswer::Framing framing;
    bool fits;
  };
  // Only the first case fits. The Content-Length case is refused from its head alone, while the
  // chunked and close-delimited answers announce no length and are stopped by the cap on the
  // growing body.
  for (const Case& c :
       {Case{"exactly the bound", manifest_answer_bound, CdnAnswer::Framing::ContentLength, true},
        Case{"one byte more", manifest_answer_bound + 1, CdnAnswer::Framing::ContentLength, false},
        Case{"far more, chunked", 8 * manifest_answer_bound, CdnAnswer::Framing::Chunked, false},
        Case{"far more, till the close", 8 * manifest_answer_bound, CdnAnswer::Framing::CloseDelimited, false}}) {
    SCOPED_TRACE(c.name);
    // The padding keeps the JSON valid: padded, then the x's, then the closing two characters add
    // up to exactly c.size. For the first case that is 1048576 bytes.
    std::string body = padded + std::string(c.size - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), c.size);
    FakeCdn server({.body = body, .framing = c.framing});
    if (c.fits) {
      EXPECT_EQ(fetch_server_firmware_manifest(server.url()).version, "0.6.0");
    } else {
      // Every oversize framing must give the same text, whichever callback stopped the transfer.
      EXPECT_EQ(error_of(server.url(), qm::test::patient_limit),
                fmt::format("Failed to read manifest: the answer is larger than {} bytes", manifest_answer_bound));
    }
  }
}

TEST(FetchServerFirmwareManifest, GivesUpOnAServerThatNeverAnswers) {
  // The server holds its answer until `release` (or its own patient limit); the error must come back
  // while it still holds it, whether or not a busy machine let the request reach it within the bound.
  FakeCdn silent({.body = manifest_json, .no_head = true});
  // A 500 ms bound is used instead of the 15 s default, so the timeout path runs quickly.
  std::string error = error_of(silent.url(), 500ms);
  // If `resumed` has not yet fired, the client timed out while the server was still holding back
  // its answer, as the test requires.
  EXPECT_FALSE(silent.resumed.wait(0ms)) << "the server gave up its silence before the client did";
  EXPECT_EQ(error.rfind("Failed to fetch manifest: ", 0), 0u) << error;
  // The cause must be the timeout itself, not some other connection error that also carries the
  // fetch prefix.
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  silent.release.open();
}

}  // namespace
}  // namespace qm
