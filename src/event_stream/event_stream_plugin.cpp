/*
 * Carries the event-stream plug-in. open checks the host IP and the port, starts an
 * EventStreamReader on one shared io_context thread, and records the reader in Streams under a
 * fresh id together with the caller's window label. close and a page going away find readers there
 * and close them. Each reader reports through a ChannelSink, which sends its events as JSON to the
 * page's channel and removes its id from Streams when the stream ends. The io_context thread
 * starts on the first open; on_exit or the destructor stops and joins it, and after that it is
 * never started again.
 */
#include "event_stream_plugin.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace qm {
namespace {

namespace asio = boost::asio;
using shell::json;

// The open streams and the window each was opened from; shared by the plug-in and the streams, which
// leave it as they end.
class Streams {
 public:
  template <class Start>
  std::uint64_t add(const std::string& window, Start&& start) {
    // Held while the reader starts, so that a reader ending at once finds its entry to take out.
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so the id of an ended stream is never reused, and a later
    // close of that id finds nothing.
    const std::uint64_t id = next_id_++;
    streams_.emplace(id, Entry{window, start(id)});
    return id;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    streams_.erase(id);
  }

  // Returns a copy of the pointer, so the caller can close the reader after the lock is released
  // even if the entry is removed in the meantime.
  std::shared_ptr<EventStreamReader> find(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.reader;
  }

  // Readers are collected under the lock and closed by the caller outside it, because a closing
  // stream's sink calls remove, which takes the same lock.
  std::vector<std::shared_ptr<EventStreamReader>> of(std::string_view window) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<EventStreamReader>> found;
    for (const auto& [id, entry] : streams_) {
      if (entry.window == window) found.push_back(entry.reader);
    }
    return found;
  }

 private:
  struct Entry {
    std::string window;
    std::shared_ptr<EventStreamReader> reader;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Entry> streams_;
};

// Hands a stream's events to the page's channel.
class ChannelSink final : public EventStreamSink {
 public:
  // Holds Streams weakly, so a sink that outlives them only skips its removal.
  ChannelSink(std::shared_ptr<shell::Channel> channel, std::weak_ptr<Streams> streams)
      : channel_(std::move(channel)), streams_(std::move(streams)) {}

  // Must be set before the reader can report anything; open sets it inside Streams::add, before
  // start is called.
  void set_id(std::uint64_t id) { id_ = id; }

  void opened() override { send({{"event", "Open"}}); }

  // taken tells the reader that the message has left its bound. It is passed on to send_then, or
  // called at once when sending throws.
  void message(std::string text, bool binary, std::function<void()> taken) override {
    // The content of a binary message is dropped here; only the flag reaches the page.
    json data = binary ? json{{"binary", true}} : json{{"text", std::move(text)}};
    try {
      channel_->send_then({{"event", "Message"}, {"data", std::move(data)}}, taken);
    } catch (const std::exception&) {
      // A page that is gone takes nothing more.
      taken();
    }
  }

  void ended(EventStreamEnd end) override {
    // Error goes before Close, in the order a WebSocket reports the two events.
    if (end.failure) send({{"event", "Error"}, {"data", {{"message", *end.failure}}}});
    send({{"event", "Close"}, {"data", {{"code", end.code}, {"reason", end.reason}}}});
    // The entry is removed only after Close has been sent.
    if (auto streams = streams_.lock()) streams->remove(id_);
  }

 private:
  void send(json message) {
    try {
      channel_->send(std::move(message));
    } catch (const std::exception&) {
      // as above
    }
  }

  std::shared_ptr<shell::Channel> channel_;
  std::weak_ptr<Streams> streams_;
  std::uint64_t id_ = 0;
};

// A whole number from `low` to `high` (JSON keeps whole numbers signed or unsigned).
std::optional<std::uint64_t> whole_number(const json* value, std::uint64_t low, std::uint64_t high) {
  // Signed values are checked for their sign first, since get<uint64_t> would turn -1 into a huge
  // number. For a port, -1 fails here, 65536 fails the range check, and 8080 passes.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  const auto n = value->get<std::uint64_t>();
  if (n < low || n > high) return std::nullopt;
  return n;
}

class EventStreamPlugin final : public shell::Plugin {
 public:
  EventStreamPlugin(AddressRefusal refused, EventStreamLimits limits) : refused_(std::move(refused)), limits_(limits) {}

  ~EventStreamPlugin() override { stop(); }

  std::string_view name() const override { return "event-stream"; }

  std::vector<std::string> page_scripts() const override {
    return {"Object.defineProperty(window, '__QM_NATIVE_EVENT_STREAM__', { value: true });"};
  }

  bool handle(shell::PluginHost&, const shell::PluginCall& call) override {
    if (call.command == "open") {
      call.invocation.responder->resolve(open(call));
      return true;
    }
    if (call.command == "close") {
      const auto id = whole_number(call.find("id"), 0, UINT64_MAX);
      if (!id) call.fail_argument("id", "expected a stream id");
      // Closing an unknown or ended id does nothing, and the call still resolves to null.
      if (auto reader = streams_->find(*id)) reader->close();
      call.invocation.responder->resolve(nullptr);
      return true;
    }
    return false;
  }

  void on_page_gone(shell::PluginHost&, std::string_view window_label) override {
    // Only the readers of this window are closed; each still sends its Close to its channel and
    // removes itself as it ends.
    for (const auto& reader : streams_->of(window_label)) reader->close();
  }

  void on_exit(shell::PluginHost&) override { stop(); }

 private:
  std::uint64_t open(const shell::PluginCall& call) {
    const std::string host = call.text("host");
    boost::system::error_code bad;
    const asio::ip::address address = asio::ip::make_address(host, bad);
    if (bad) call.fail_argument("host", "expected an IP address");
    const auto port = whole_number(call.find("port"), 1, 65535);
    if (!port) call.fail_argument("port", "expected a port number from 1 to 65535");
    auto channel = call.invocation.caller->channel(call.channel_id("onEvent"));
    run();
    return streams_->add(call.invocation.caller->window_label(), [&](std::uint64_t id) {
      auto sink = std::make_shared<ChannelSink>(channel, streams_);
      sink->set_id(id);
      // The port was checked to lie from 1 to 65535, so the narrowing cast keeps its value.
      return EventStreamReader::start(io_, address, static_cast<std::uint16_t>(*port), limits_, refused_, sink);
    });
  }

  // The streams' thread, from the first opening on.
  void run() {
    std::lock_guard lock(thread_mutex_);
    // A later open finds the thread already joinable and returns; after stop, stopped_ keeps the
    // thread from starting again.
    if (thread_.joinable() || stopped_) return;
    thread_ = std::thread([this] { io_.run(); });
  }

  // Runs from on_exit and again from the destructor. On the second call the work guard is already
  // empty, the io_context is already stopped and there is no thread left to join, so it changes
  // nothing.
  void stop() {
    std::lock_guard lock(thread_mutex_);
    stopped_ = true;
    work_.reset();
    // stop makes run return even while handlers are pending, so the join below does not wait for
    // open streams to end.
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  AddressRefusal refused_;
  EventStreamLimits limits_;
  // Destroyed after the streams, whose sockets it serves.
  asio::io_context io_;
  // Keeps io_.run from returning while no stream is open; stop resets it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
  // Each sink gets a weak pointer to these Streams.
  std::shared_ptr<Streams> streams_ = std::make_shared<Streams>();
  std::mutex thread_mutex_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<shell::Plugin> event_stream_plugin(AddressRefusal refused, EventStreamLimits limits) {
  return std::make_shared<EventStreamPlugin>(std::move(refused), limits);
}

}  // namespace qm
