#include "event_stream_reader.hpp"

#include <utility>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log.hpp"
#include "discovery/lan_address.hpp"

namespace qm {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

constexpr const char* events_path = "/v0/events";

// The size as a person reads it: whole MiB or KiB where it is one, else bytes.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024;
  if (bytes >= kib * kib && bytes % (kib * kib) == 0) return fmt::format("{} MiB", bytes / (kib * kib));
  if (bytes >= kib && bytes % kib == 0) return fmt::format("{} KiB", bytes / kib);
  return fmt::format("{} bytes", bytes);
}

class Reader final : public EventStreamReader, public std::enable_shared_from_this<Reader> {
 public:
  Reader(asio::io_context& io, asio::ip::address address, std::uint16_t port, const EventStreamLimits& limits,
         AddressRefusal refused, std::shared_ptr<EventStreamSink> sink)
      : ws_(asio::make_strand(io)),
        endpoint_(address, port),
        limits_(limits),
        refused_(std::move(refused)),
        sink_(std::move(sink)) {
    // The Host header and the logs name the device as its URL does.
    const std::string host = address.is_v6() ? fmt::format("[{}]", address.to_string()) : address.to_string();
    authority_ = fmt::format("{}:{}", host, port);
  }

  void begin() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->connect(); });
  }

  void close() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

 private:
  enum class State { Connecting, Open, Closing, Ended };

  void connect() {
    if (state_ != State::Connecting) return;
    if (closing_asked_) return end({close_abnormal, "", "closed before it opened"});
    if (refused_(endpoint_.address())) {
      log_warn("event stream of {}: refused, not an address of a device on the local network", authority_);
      end({close_abnormal, "",
           fmt::format("{} is not an address of a device on the local network", endpoint_.address().to_string())});
      return;
    }
    auto& tcp = beast::get_lowest_layer(ws_);
    // One bound for the connection and the opening handshake together.
    tcp.expires_after(limits_.connect_timeout);
    tcp.async_connect(endpoint_, [self = shared_from_this()](error_code ec) { self->on_connect(ec); });
  }

  void on_connect(error_code ec) {
    if (state_ != State::Connecting) return;
    if (ec) return fail_opening(ec);
    // The size of a message is counted here, so that a message over the bound ends in a closing
    // handshake of bounded length (the stream's own bound waits, without a limit, for the device to
    // end the connection).
    ws_.read_message_max(0);
    ws_.async_handshake(response_, authority_, events_path,
                        [self = shared_from_this()](error_code handshake) { self->on_handshake(handshake); });
  }

  void on_handshake(error_code ec) {
    if (state_ != State::Connecting) return;
    if (ec) return fail_opening(ec);
    beast::get_lowest_layer(ws_).expires_never();
    // A device may stay silent for as long as it likes; only a closing handshake is bounded.
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits_.close_timeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    state_ = State::Open;
    log_debug("event stream of {}: open", authority_);
    sink_->opened();
    read();
  }

  void fail_opening(error_code ec) {
    std::string failure;
    if (closing_asked_) {
      failure = "closed before it opened";
    } else if (ec == beast::error::timeout) {
      failure = fmt::format("timed out after {} ms", limits_.connect_timeout.count());
    } else if (ec == websocket::error::upgrade_declined) {
      // A redirect too: it is never followed.
      failure = fmt::format("the device answered {} instead of opening the stream", response_.result_int());
    } else {
      failure = ec.message();
    }
    log_debug("event stream of {}: not opened: {}", authority_, failure);
    end({close_abnormal, "", std::move(failure)});
  }

  void read() {
    if (state_ != State::Open || reading_) return;
    // on_taken reads on
    if (untaken_bytes_ >= limits_.max_untaken_bytes || untaken_messages_ >= limits_.max_untaken_messages) return;
    reading_ = true;
    // At most one byte past the bound, which shows a message over it.
    const std::size_t room = limits_.max_message_bytes + 1 - buffer_.size();
    ws_.async_read_some(buffer_, room, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    reading_ = false;
    if (state_ == State::Ended) return;
    if (ec) {
      // A close of our own ends in on_closed.
      if (state_ == State::Closing) return;
      if (ec == websocket::error::closed) {
        const websocket::close_reason& reason = ws_.reason();
        end({static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size()),
             std::nullopt});
      } else {
        log_debug("event stream of {}: lost: {}", authority_, ec.message());
        end({close_abnormal, "", ec.message()});
      }
      return;
    }
    if (state_ != State::Open) return;
    if (buffer_.size() > limits_.max_message_bytes) return cut_off();
    if (ws_.is_message_done()) deliver();
    read();
  }

  void deliver() {
    const bool binary = ws_.got_binary();
    std::string text = binary ? std::string() : beast::buffers_to_string(buffer_.data());
    const std::size_t size = buffer_.size();
    buffer_.clear();
    // A buffer grown for one large message is not kept for the small ones after it.
    if (buffer_.capacity() > kept_buffer_bytes) buffer_.shrink_to_fit();
    untaken_bytes_ += size;
    ++untaken_messages_;
    sink_->message(std::move(text), binary, [self = shared_from_this(), size] {
      asio::post(self->ws_.get_executor(), [self, size] { self->on_taken(size); });
    });
  }

  void on_taken(std::size_t size) {
    untaken_bytes_ -= size;
    --untaken_messages_;
    read();
  }

  void cut_off() {
    const std::string reason = too_big_reason(limits_.max_message_bytes);
    log_warn("event stream of {}: closed, {}", authority_, reason);
    buffer_.clear();
    buffer_.shrink_to_fit();
    begin_close(websocket::close_code::too_big, {close_too_big, reason, reason});
  }

  void close_now() {
    closing_asked_ = true;
    if (state_ == State::Connecting) {
      // Ends the connection or the handshake under way; its handler reports the end.
      error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    } else if (state_ == State::Open) {
      begin_close(websocket::close_code::normal, {close_normal, "", std::nullopt});
    }
  }

  // A closing handshake, bounded by the close time-out; `end` is reported when it is over.
  void begin_close(websocket::close_code code, EventStreamEnd end) {
    state_ = State::Closing;
    ws_.async_close(
        code, [self = shared_from_this(), end = std::move(end)](error_code) mutable { self->end(std::move(end)); });
  }

  void end(EventStreamEnd end) {
    if (state_ == State::Ended) return;
    state_ = State::Ended;
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    sink_->ended(std::move(end));
  }

  static constexpr std::size_t kept_buffer_bytes = 64 * 1024;

  websocket::stream<beast::tcp_stream> ws_;
  asio::ip::tcp::endpoint endpoint_;
  std::string authority_;
  EventStreamLimits limits_;
  AddressRefusal refused_;
  std::shared_ptr<EventStreamSink> sink_;
  // The rest only on the strand.
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  State state_ = State::Connecting;
  bool reading_ = false;
  bool closing_asked_ = false;
  std::size_t untaken_bytes_ = 0;
  std::size_t untaken_messages_ = 0;
};

}  // namespace

bool refuse_off_lan(const boost::asio::ip::address& address) {
  return is_off_lan_address(address, read_host_addresses());
}

std::string too_big_reason(std::size_t max_message_bytes) {
  return fmt::format("a message larger than {}", size_text(max_message_bytes));
}

std::shared_ptr<EventStreamReader> EventStreamReader::start(boost::asio::io_context& io,
                                                            boost::asio::ip::address address, std::uint16_t port,
                                                            const EventStreamLimits& limits, AddressRefusal refused,
                                                            std::shared_ptr<EventStreamSink> sink) {
  auto reader = std::make_shared<Reader>(io, std::move(address), port, limits, std::move(refused), std::move(sink));
  reader->begin();
  return reader;
}

}  // namespace qm
