// The reader against a WebSocket peer on loopback that the test scripts: whole messages in order, a
// message over the bound in one frame or one that never ends, a redirect, a refused address, a silent
// opening, closes from either side, and a page that takes its messages slowly.
#include "event_stream_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "support/patience.hpp"
#include "support/websocket_peer.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::WebSocketConnection;
using test::WebSocketPeer;
using testing::ElementsAre;
namespace opcode = test::websocket_opcode;

constexpr std::size_t limit = 64 * 1024;

// What the reader told its sink, in order.
class RecordingSink : public EventStreamSink {
 public:
  // A sink that takes nothing keeps each message's `taken` for the test.
  explicit RecordingSink(bool takes = true) : takes_(takes) {}

  void opened() override { record("open"); }

  void message(std::string text, bool binary, std::function<void()> taken) override {
    std::lock_guard lock(mutex_);
    // The bounds hold at every message: what was handed before it and not taken is below them.
    if (untaken_bytes_ >= untaken_byte_limit_ || untaken_.size() >= untaken_message_limit_) ++over_bound_;
    events_.push_back(binary ? "binary" : text.size() > 32 ? "text of " + std::to_string(text.size()) : "text " + text);
    if (takes_) {
      taken();
    } else {
      untaken_bytes_ += text.size();
      untaken_.push_back({text.size(), std::move(taken)});
    }
    cv_.notify_all();
  }

  void ended(EventStreamEnd end) override {
    std::lock_guard lock(mutex_);
    end_ = std::move(end);
    events_.push_back("end");
    cv_.notify_all();
  }

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::patient_limit, [&] { return events_.size() >= count; });
  }
  bool wait_for_end() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::patient_limit, [&] { return end_.has_value(); });
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<EventStreamEnd> end() const {
    std::lock_guard lock(mutex_);
    return end_;
  }
  // The page takes the oldest message it holds; false when it holds none.
  bool take_one() {
    std::function<void()> taken;
    {
      std::lock_guard lock(mutex_);
      if (untaken_.empty()) return false;
      untaken_bytes_ -= untaken_.front().first;
      taken = std::move(untaken_.front().second);
      untaken_.erase(untaken_.begin());
    }
    taken();
    return true;
  }
  void set_untaken_limits(std::size_t bytes, std::size_t messages) {
    untaken_byte_limit_ = bytes;
    untaken_message_limit_ = messages;
  }
  int over_bound() const {
    std::lock_guard lock(mutex_);
    return over_bound_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }

  bool takes_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::optional<EventStreamEnd> end_;
  std::vector<std::pair<std::size_t, std::function<void()>>> untaken_;
  std::size_t untaken_bytes_ = 0;
  std::size_t untaken_byte_limit_ = SIZE_MAX;
  std::size_t untaken_message_limit_ = SIZE_MAX;
  int over_bound_ = 0;
};

const AddressRefusal loopback_allowed = [](const boost::asio::ip::address&) { return false; };

class EventStreamReaderTest : public testing::Test {
 protected:
  EventStreamReaderTest() : thread_([this] { io_.run(); }) {}
  ~EventStreamReaderTest() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::shared_ptr<EventStreamReader> start(const WebSocketPeer& peer, std::shared_ptr<RecordingSink> sink,
                                           AddressRefusal refused = loopback_allowed) {
    return EventStreamReader::start(io_, boost::asio::ip::make_address("127.0.0.1"), peer.port(), limits_,
                                    std::move(refused), std::move(sink));
  }

  EventStreamLimits limits_{.max_message_bytes = limit,
                            .max_untaken_bytes = limit,
                            .max_untaken_messages = 64,
                            .connect_timeout = test::patient_limit,
                            .close_timeout = 200ms};
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{boost::asio::make_work_guard(io_)};
  std::thread thread_;
};

// Opens the stream the client asks for.
bool open(WebSocketConnection& c) {
  const auto request = c.read_request();
  return request && request->method == "GET" && request->target == "/v0/events" && c.accept(*request);
}

TEST_F(EventStreamReaderTest, HandsOnEachWholeMessageInOrderUntilTheDeviceCloses) {
  std::optional<std::uint16_t> reply;
  WebSocketPeer peer([&](WebSocketConnection& c) {
    if (!open(c)) return;
    c.send_frame(opcode::text, "one");
    c.send_frame(opcode::text, "t", false);
    c.send_frame(opcode::continuation, "w", false);
    c.send_frame(opcode::continuation, "o");
    c.send_frame(opcode::binary, "\x01\x02");
    c.send_frame(opcode::text, std::string(limit, 'x'));
    c.send_close(1001, "going away");
    if (auto frame = c.read_frame()) reply = frame->close_code();
  });
  auto sink = std::make_shared<RecordingSink>();
  start(peer, sink);
  ASSERT_TRUE(sink->wait_for_end());
  EXPECT_THAT(sink->events(),
              ElementsAre("open", "text one", "text two", "binary", "text of " + std::to_string(limit), "end"));
  EXPECT_EQ(sink->end()->code, 1001);
  EXPECT_EQ(sink->end()->reason, "going away");
  EXPECT_FALSE(sink->end()->failure);
  ASSERT_TRUE(test::eventually([&] { return peer.finished() == 1; }));
  EXPECT_EQ(reply, 1001);
}

TEST_F(EventStreamReaderTest, ClosesWith1009OnAMessageOverTheBound) {
  struct Case {
    const char* what;
    std::function<void(WebSocketConnection&)> send;
  } cases[] = {
      {"one frame one byte too long",
       [](WebSocketConnection& c) { c.send_frame(opcode::text, std::string(limit + 1, 'x')); }},
      {"a frame announcing far more than the bound",
       [](WebSocketConnection& c) {
         c.send_header(opcode::text, 100 * limit, true);
         c.send(std::string(limit + 1, 'x'));
       }},
      {"a message that never ends: fragments for as long as the connection lasts",
       [](WebSocketConnection& c) {
         const std::string piece(4096, 'x');
         if (!c.send_frame(opcode::text, piece, false)) return;
         while (c.send_frame(opcode::continuation, piece, false)) {
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::uint16_t> told;
    WebSocketPeer peer([&](WebSocketConnection& connection) {
      if (!open(connection)) return;
      std::thread reader([&] {
        // The client's close frame, read while the device goes on sending, and then its end.
        while (auto frame = connection.read_frame()) {
          if (frame->opcode == opcode::close) told = frame->close_code();
        }
      });
      c.send(connection);
      reader.join();
    });
    auto sink = std::make_shared<RecordingSink>();
    start(peer, sink);
    ASSERT_TRUE(sink->wait_for_end());
    EXPECT_THAT(sink->events(), ElementsAre("open", "end"));
    EXPECT_EQ(sink->end()->code, close_too_big);
    EXPECT_EQ(sink->end()->reason, "a message larger than 64 KiB");
    EXPECT_EQ(sink->end()->failure, "a message larger than 64 KiB");
    ASSERT_TRUE(test::eventually([&] { return peer.finished() == 1; }));
    EXPECT_EQ(told, close_too_big);
    EXPECT_EQ(peer.accepted(), 1u);
  }
}

TEST_F(EventStreamReaderTest, FollowsNoRedirect) {
  WebSocketPeer elsewhere([](WebSocketConnection& c) {
    if (open(c)) c.send_frame(opcode::text, "moved");
  });
  WebSocketPeer peer([&](WebSocketConnection& c) {
    c.read_request();
    c.send("HTTP/1.1 302 Found\r\nLocation: ws://127.0.0.1:" + std::to_string(elsewhere.port()) +
           "/v0/events\r\nContent-Length: 0\r\n\r\n");
    c.wait_for_end();
  });
  auto sink = std::make_shared<RecordingSink>();
  start(peer, sink);
  ASSERT_TRUE(sink->wait_for_end());
  EXPECT_THAT(sink->events(), ElementsAre("end"));
  EXPECT_EQ(sink->end()->code, close_abnormal);
  EXPECT_EQ(sink->end()->failure, "the device answered 302 instead of opening the stream");
  EXPECT_EQ(elsewhere.accepted(), 0u);
}

TEST_F(EventStreamReaderTest, ConnectsToNoAddressTheOffLanCheckRefuses) {
  WebSocketPeer peer([](WebSocketConnection& c) {
    if (open(c)) c.send_frame(opcode::text, "reached");
  });
  auto sink = std::make_shared<RecordingSink>();
  start(peer, sink, refuse_off_lan);
  ASSERT_TRUE(sink->wait_for_end());
  EXPECT_THAT(sink->events(), ElementsAre("end"));
  EXPECT_EQ(sink->end()->failure, "127.0.0.1 is not an address of a device on the local network");
  EXPECT_EQ(peer.accepted(), 0u);
}

TEST_F(EventStreamReaderTest, GivesUpAnOpeningThatIsNeverAnswered) {
  WebSocketPeer peer([](WebSocketConnection& c) { c.wait_for_end(); });
  limits_.connect_timeout = 200ms;
  auto sink = std::make_shared<RecordingSink>();
  start(peer, sink);
  ASSERT_TRUE(sink->wait_for_end());
  EXPECT_THAT(sink->events(), ElementsAre("end"));
  EXPECT_EQ(sink->end()->failure, "timed out after 200 ms");
}

TEST_F(EventStreamReaderTest, ClosesAnOpenStreamWithAHandshake) {
  std::optional<std::uint16_t> told;
  WebSocketPeer peer([&](WebSocketConnection& c) {
    if (!open(c)) return;
    // As a server does, it ends the connection once it has answered the close.
    if (auto frame = c.read_frame()) {
      told = frame->close_code();
      c.send_close(told.value_or(0));
    }
  });
  auto sink = std::make_shared<RecordingSink>();
  auto reader = start(peer, sink);
  ASSERT_TRUE(sink->wait_for(1));
  reader->close();
  reader->close();
  ASSERT_TRUE(sink->wait_for_end());
  EXPECT_THAT(sink->events(), ElementsAre("open", "end"));
  EXPECT_EQ(sink->end()->code, close_normal);
  EXPECT_FALSE(sink->end()->failure);
  ASSERT_TRUE(test::eventually([&] { return peer.finished() == 1; }));
  EXPECT_EQ(told, close_normal);
}

TEST_F(EventStreamReaderTest, ClosingDuringTheOpeningEndsItAtOnce) {
  std::atomic<bool> asked{false};
  WebSocketPeer peer([&](WebSocketConnection& c) {
    c.read_request();
    asked = true;
    c.wait_for_end();
  });
  auto sink = std::make_shared<RecordingSink>();
  auto reader = start(peer, sink);
  ASSERT_TRUE(test::eventually([&] { return asked.load(); }));
  reader->close();
  ASSERT_TRUE(sink->wait_for_end());
  EXPECT_THAT(sink->events(), ElementsAre("end"));
  EXPECT_EQ(sink->end()->failure, "closed before it opened");
  ASSERT_TRUE(test::eventually([&] { return peer.finished() == 1; }));
}

// A page slower than its device: what it has not taken stays below the bounds, in bytes and in messages,
// and the device waits on its socket rather than the reader holding its messages.
TEST_F(EventStreamReaderTest, ReadsNoFurtherWhileThePageHoldsTheBound) {
  constexpr int count = 64;
  struct Case {
    const char* what;
    std::size_t message_size;
    std::size_t byte_bound;
    std::size_t message_bound;
  } cases[] = {
      {"large messages, held by the bytes", 4096, 4 * 4096, count},
      {"small messages, held by their number", 16, limit, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    limits_.max_untaken_bytes = c.byte_bound;
    limits_.max_untaken_messages = c.message_bound;
    WebSocketPeer peer([&](WebSocketConnection& connection) {
      if (!open(connection)) return;
      for (int i = 0; i < count; ++i) {
        connection.send_frame(opcode::text, std::string(c.message_size, static_cast<char>('a' + i % 26)));
      }
      connection.wait_for_end();
    });
    auto sink = std::make_shared<RecordingSink>(/*takes=*/false);
    sink->set_untaken_limits(c.byte_bound, c.message_bound);
    auto reader = start(peer, sink);
    // The open, then four messages at a time: one more each time the page takes one.
    for (std::size_t seen = 1 + 4; seen <= 1 + count; ++seen) {
      ASSERT_TRUE(sink->wait_for(seen)) << seen;
      ASSERT_TRUE(sink->take_one());
    }
    EXPECT_EQ(sink->over_bound(), 0);
    reader->close();
    ASSERT_TRUE(sink->wait_for_end());
    while (sink->take_one()) {
    }
  }
}

}  // namespace
}  // namespace qm
