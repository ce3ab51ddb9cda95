// The plug-in as a page calls it, against a WebSocket peer on loopback: what reaches the page's channel,
// which arguments are refused, and the streams of a page that goes away.
#include "event_stream_plugin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "support/patience.hpp"
#include "support/plugin_fakes.hpp"
#include "support/recording_channel.hpp"
#include "support/recording_responder.hpp"
#include "support/websocket_peer.hpp"

namespace qm {
namespace {

using shell::json;
using test::RecordingChannel;
using test::RecordingResponder;
using test::WebSocketConnection;
using test::WebSocketPeer;
namespace opcode = test::websocket_opcode;

// A page of the window `label`, with one channel.
class WindowCaller : public shell::Caller {
 public:
  // Every channel id leads to the same RecordingChannel, so all of a caller's streams record into
  // one list.
  explicit WindowCaller(std::string label) : label_(std::move(label)) {}
  const std::string& window_label() const override { return label_; }
  const std::string& url() const override { return url_; }
  std::shared_ptr<shell::Channel> channel(std::uint64_t) override { return channel_; }
  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();

 private:
  std::string label_;
  std::string url_ = "app://localhost/projects";
};

const AddressRefusal loopback_allowed = [](const boost::asio::ip::address&) { return false; };

class EventStreamPluginTest : public testing::Test {
 protected:
  // Runs a command as a page would: an exception thrown by handle becomes the responder's
  // rejection with its text, and the call then waits for the responder to settle.
  std::shared_ptr<RecordingResponder> call(const std::shared_ptr<WindowCaller>& caller, const std::string& command,
                                           json args) {
    auto responder = std::make_shared<RecordingResponder>();
    shell::Invocation invocation{"plugin:event-stream|" + command, std::move(args), caller, responder};
    const shell::PluginCall call{command, invocation, {}};
    try {
      EXPECT_TRUE(plugin_->handle(host_, call));
    } catch (const std::exception& e) {
      responder->reject(e.what());
    }
    EXPECT_TRUE(responder->wait());
    return responder;
  }

  // Opens a stream to the peer from a page of `window`; the page's caller, whose channel gets its events.
  std::shared_ptr<WindowCaller> open(const WebSocketPeer& peer, const std::string& window = "main") {
    auto caller = std::make_shared<WindowCaller>(window);
    // The channel id does not matter here, since WindowCaller ignores it.
    auto id = call(caller, "open", {{"host", "127.0.0.1"}, {"port", peer.port()}, {"onEvent", {{"__channel__", 1u}}}});
    EXPECT_TRUE(id->value() && id->value()->is_number_unsigned()) << id->error().value_or("");
    return caller;
  }

  test::FakePluginHost host_;
  std::shared_ptr<shell::Plugin> plugin_ = event_stream_plugin(loopback_allowed);
};

// Answers the client's close, and then ends the connection as a server does; false when the client
// ended it without one.
bool answer_the_close(WebSocketConnection& c) {
  // Data frames before the close are skipped; read_frame running out without a close means the
  // client dropped the connection.
  while (auto frame = c.read_frame()) {
    if (frame->opcode == opcode::close) return c.send_close(frame->close_code());
  }
  return false;
}

// Serves a text message and a binary one, then waits for the client's close.
void two_messages_then_closing(WebSocketConnection& c) {
  // The messages are sent only once the handshake has been read and accepted; any failed step ends
  // the serving.
  const auto request = c.read_request();
  if (request && c.accept(*request) && c.send_frame(opcode::text, R"({"type":"hmi.clear","ts":1})") &&
      c.send_frame(opcode::binary, std::string_view("\x00\x01", 2))) {
    answer_the_close(c);
  }
}

TEST_F(EventStreamPluginTest, TheChannelCarriesWhatAWebSocketTellsItsPage) {
  WebSocketPeer peer(two_messages_then_closing);
  auto caller = std::make_shared<WindowCaller>("main");
  auto id = call(caller, "open", {{"host", "127.0.0.1"}, {"port", peer.port()}, {"onEvent", {{"__channel__", 7u}}}});
  ASSERT_TRUE(id->value()) << id->error().value_or("");
  // Three events: Open and the two messages. Close is asked for only after they have arrived, so
  // Close comes fourth.
  ASSERT_TRUE(caller->channel_->wait_for(3));
  EXPECT_FALSE(call(caller, "close", {{"id", *id->value()}})->error());
  ASSERT_TRUE(caller->channel_->wait_for(4));
  EXPECT_EQ(caller->channel_->messages(),
            (std::vector<json>{{{"event", "Open"}},
                               {{"event", "Message"}, {"data", {{"text", R"({"type":"hmi.clear","ts":1})"}}}},
                               {{"event", "Message"}, {"data", {{"binary", true}}}},
                               {{"event", "Close"}, {"data", {{"code", 1000}, {"reason", ""}}}}}));
  // A stream that has ended closes again without complaint.
  EXPECT_FALSE(call(caller, "close", {{"id", *id->value()}})->error());
}

TEST_F(EventStreamPluginTest, ARefusedAddressFailsTheStream) {
  // The default refusal applies here and turns away 127.0.0.1. open still returns an id, but the
  // stream fails with Error and then Close 1006.
  plugin_ = event_stream_plugin();
  WebSocketPeer peer(two_messages_then_closing);
  auto caller = open(peer);
  ASSERT_TRUE(caller->channel_->wait_for(2));
  EXPECT_EQ(
      caller->channel_->messages(),
      (std::vector<json>{
          {{"event", "Error"}, {"data", {{"message", "127.0.0.1 is not an address of a device on the local network"}}}},
          {{"event", "Close"}, {"data", {{"code", 1006}, {"reason", ""}}}}}));
  // No accepted connection shows that the refusal comes before any connect.
  EXPECT_EQ(peer.accepted(), 0u);
}

TEST_F(EventStreamPluginTest, RefusesArgumentsThatNameNoDevice) {
  const json channel = {{"__channel__", 1u}};
  // The two {} take each case's argument key and cause, in that order.
  const std::string open = "invalid args `{}` for command `plugin:event-stream|open`: {}";
  struct Case {
    json args;
    const char* key;
    const char* cause;
  } cases[] = {
      {{{"host", "qm4264r-000151.local"}, {"port", 8080}, {"onEvent", channel}}, "host", "expected an IP address"},
      {{{"host", "[10.0.0.2]"}, {"port", 8080}, {"onEvent", channel}}, "host", "expected an IP address"},
      {{{"host", 10}, {"port", 8080}, {"onEvent", channel}}, "host", "invalid type: number, expected a string"},
      {{{"port", 8080}, {"onEvent", channel}}, "host", "command open missing required key host"},
      {{{"host", "10.0.0.2"}, {"port", 0}, {"onEvent", channel}}, "port", "expected a port number from 1 to 65535"},
      {{{"host", "10.0.0.2"}, {"port", 65536}, {"onEvent", channel}}, "port", "expected a port number from 1 to 65535"},
      {{{"host", "10.0.0.2"}, {"port", "8080"}, {"onEvent", channel}},
       "port",
       "expected a port number from 1 to 65535"},
      {{{"host", "10.0.0.2"}, {"port", 8080}}, "onEvent", "command open missing required key onEvent"},
  };
  // All cases share one caller, so the final check shows that no refused open sent anything to its
  // channel.
  auto caller = std::make_shared<WindowCaller>("main");
  for (const Case& c : cases) {
    EXPECT_EQ(call(caller, "open", c.args)->error(), fmt::format(fmt::runtime(open), c.key, c.cause)) << c.args;
  }
  // A string id is no whole number, so close is refused as well.
  EXPECT_EQ(call(caller, "close", {{"id", "1"}})->error(),
            "invalid args `id` for command `plugin:event-stream|close`: expected a stream id");
  EXPECT_TRUE(caller->channel_->messages().empty());
}

TEST_F(EventStreamPluginTest, APageThatGoesAwayTakesTheStreamsOfItsWindowWithIt) {
  std::atomic<int> answered{0};
  // The peer counts the connections whose close it answered; only the two streams of the window
  // "main" should close.
  WebSocketPeer peer([&](WebSocketConnection& c) {
    const auto request = c.read_request();
    if (!request || !c.accept(*request)) return;
    if (answer_the_close(c)) ++answered;
  });
  auto first = open(peer);
  auto second = open(peer);
  auto elsewhere = open(peer, "other");
  // Every stream has opened before the page goes.
  for (const auto& page : {first, second, elsewhere}) ASSERT_TRUE(page->channel_->wait_for(1));

  plugin_->on_page_gone(host_, "main");
  for (const auto& page : {first, second}) {
    // Open, then Close with code 1000 once the peer has answered the client's close.
    ASSERT_TRUE(page->channel_->wait_for(2));
    EXPECT_EQ(page->channel_->messages().back(),
              (json{{"event", "Close"}, {"data", {{"code", 1000}, {"reason", ""}}}}));
  }
  // The peer may finish answering after the channels already show Close, so this waits for the
  // count.
  ASSERT_TRUE(test::eventually([&] { return answered == 2; }));
  // The stream of the other window is untouched; its channel still holds only Open.
  EXPECT_EQ(elsewhere->channel_->messages(), (std::vector<json>{{{"event", "Open"}}}));
}

}  // namespace
}  // namespace qm
