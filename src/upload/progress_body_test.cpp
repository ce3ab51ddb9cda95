// The upload body against a scripted source: one progress message per piece, and exactly the
// announced length or a failure.
#include "progress_body.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <deque>

#include "support/recording_channel.hpp"

namespace qm {
namespace {

// Gives its script one step per call.
class ScriptedSource : public PieceSource {
 public:
  // One answer of next(): what it returns, and the bytes it puts into the piece (empty for
  // Pending, End and Failed).
  struct Step {
    Next next;
    std::string bytes;
  };
  explicit ScriptedSource(std::deque<Step> steps) : steps_(std::move(steps)) {}

  // Pops one step per call, so each call moves the script on. An emptied script reads as End, so a
  // script need not end with an End step.
  Next next(std::vector<char>& piece) override {
    if (steps_.empty()) return Next::End;
    Step step = steps_.front();
    steps_.pop_front();
    piece.assign(step.bytes.begin(), step.bytes.end());
    return step.next;
  }
  // False while the front step is Pending or the script is empty, which is what the body's
  // should_resume() asks about a paused request.
  bool ready() const override { return !steps_.empty() && steps_.front().next != Next::Pending; }
  void resume() override {}
  // A fixed text, which the Failed cases expect to find in body.failure().
  std::string failure() const override { return "read failed"; }

 private:
  std::deque<Step> steps_;
};

using Next = PieceSource::Next;

// Drains the body like libcurl with the given buffer size, skipping pauses; returns what it was given
// and the last return code.
std::pair<std::string, std::size_t> drain(ProgressBody& body, std::size_t room) {
  std::string out;
  std::vector<char> buffer(room);
  // The cap of 1000 calls ends a body that never finishes; it is reported as an abort, so the test
  // fails instead of hanging.
  for (int calls = 0; calls < 1000; ++calls) {
    std::size_t n = body.read(buffer.data(), room);
    // A pause is simply asked again, since the scripted source never needs waking.
    if (n == CURL_READFUNC_PAUSE) continue;
    if (n == 0 || n == CURL_READFUNC_ABORT) return {out, n};
    out.append(buffer.data(), n);
  }
  return {out, CURL_READFUNC_ABORT};
}

// With a 1024-byte buffer the 5000-byte piece takes five reads (4 × 1024 + 904), yet progress
// comes once per piece: sent 5000, then 8000.
TEST(ProgressBody, ReportsEachPieceOnceWhateverTheBufferSize) {
  ScriptedSource source({{Next::Piece, std::string(5000, 'a')},
                         {Next::Pending, ""},
                         {Next::Piece, std::string(3000, 'b')},
                         {Next::End, ""}});
  test::RecordingChannel channel;
  // The default stop_token has no stop state, so this body is never cancelled.
  ProgressBody body(source, 8000, channel, {});
  auto [bytes, last] = drain(body, 1024);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(bytes, std::string(5000, 'a') + std::string(3000, 'b'));
  auto messages = channel.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].dump(), R"({"event":"Progress","data":{"sent":5000,"total":8000}})");
  EXPECT_EQ(messages[1].dump(), R"({"event":"Progress","data":{"sent":8000,"total":8000}})");
}

TEST(ProgressBody, NeverGivesMoreOrFewerBytesThanAnnounced) {
  struct Case {
    const char* name;
    std::deque<ScriptedSource::Step> steps;
    std::string given;  // what the device may have received before the body failed
    std::string failure;
  };
  // Each case announces 6 bytes. When a piece brings the count to exactly 6 (abc then def), that
  // piece is held until the source shows its end, so a following g or a failure aborts with only
  // abc given.
  std::vector<Case> cases = {
      {"longer in one piece", {{Next::Piece, "abcdefgh"}}, "", "the firmware is longer than the announced 6 bytes"},
      {"longer after the last piece",
       {{Next::Piece, "abc"}, {Next::Piece, "def"}, {Next::Piece, "g"}},
       "abc",
       "the firmware is longer than the announced 6 bytes"},
      {"shorter",
       {{Next::Piece, "abc"}, {Next::End, ""}},
       "abc",
       "the firmware ended after 3 of the announced 6 bytes"},
      {"source fails", {{Next::Piece, "abc"}, {Next::Failed, ""}}, "abc", "read failed"},
      {"source fails before the end is shown",
       {{Next::Piece, "abc"}, {Next::Piece, "def"}, {Next::Failed, ""}},
       "abc",
       "read failed"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.steps);
    test::RecordingChannel channel;
    ProgressBody body(source, 6, channel, {});
    // 64 bytes is more than any piece, so every read call hands over one whole piece.
    auto [bytes, last] = drain(body, 64);
    // Every case must end in an abort, never in 0, which libcurl would take as a complete body.
    EXPECT_EQ(last, static_cast<std::size_t>(CURL_READFUNC_ABORT));
    EXPECT_EQ(bytes, c.given);
    EXPECT_EQ(body.failure(), c.failure);
  }
}

// After the first read of 3 bytes the stop is requested; the next read aborts before def, so only
// one progress message exists.
TEST(ProgressBody, StopsAtTheNextPieceOnceCancelled) {
  ScriptedSource source({{Next::Piece, "abc"}, {Next::Piece, "def"}});
  test::RecordingChannel channel;
  std::stop_source cancel;
  ProgressBody body(source, 6, channel, cancel.get_token());
  char buffer[64];
  EXPECT_EQ(body.read(buffer, sizeof buffer), 3u);
  cancel.request_stop();
  EXPECT_EQ(body.read(buffer, sizeof buffer), static_cast<std::size_t>(CURL_READFUNC_ABORT));
  EXPECT_EQ(body.failure(), "cancelled");
  EXPECT_EQ(channel.messages().size(), 1u);
}

}  // namespace
}  // namespace qm
