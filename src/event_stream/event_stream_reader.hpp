#pragma once
// Reads one device's event stream, the WebSocket at "/v0/events", here rather than in the web view: the
// web view assembles every message whole before the page sees any of it and sets no bound, so a device
// that sends a message that never ends would fill its network process. Here a message is held only up to
// a bound, past which the connection is closed with status 1009 ("message too big"); and nothing more is
// read while the page has not taken what it was handed, so a device that sends faster than the page
// reads waits on its own socket instead of filling this process.
//
// The connection obeys what every road to a device obeys: the address passes the off-LAN check before
// anything is sent, a redirect is never followed (any answer but the switch to WebSocket fails the
// opening), and the opening has a time-out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

namespace qm {

struct EventStreamLimits {
  // The longest message held; a longer one closes the connection with 1009.
  std::size_t max_message_bytes;
  // What may be handed to the page and not yet taken before reading stops, in bytes and in messages (each
  // costs the page a call of its own): at least one message always goes.
  std::size_t max_untaken_bytes;
  std::size_t max_untaken_messages;
  // From the start of the connection to the end of the opening handshake.
  std::chrono::milliseconds connect_timeout;
  // How long a closing handshake may take before the connection is dropped.
  std::chrono::milliseconds close_timeout;
};

// Close statuses of the WebSocket protocol that the reader reports itself.
inline constexpr std::uint16_t close_normal = 1000;
inline constexpr std::uint16_t close_abnormal = 1006;  // no closing handshake: lost, refused, never opened
inline constexpr std::uint16_t close_too_big = 1009;

// How a stream ended: the close status and reason (the device's, or one above), and for a connection that
// failed (WebSocket's "error": refused, timed out, declined, lost, cut for a message over the bound) what
// went wrong.
struct EventStreamEnd {
  std::uint16_t code = close_abnormal;
  std::string reason;
  std::optional<std::string> failure;
};

// Where a stream goes; called on the reader's thread, in this order: opened (when it opens), a message
// each, ended once, last.
class EventStreamSink {
 public:
  virtual ~EventStreamSink() = default;
  virtual void opened() = 0;
  // A whole message: its text, or for a binary message nothing of its content. `taken` runs (on any
  // thread) once the page has it; until then it counts against the untaken bounds.
  virtual void message(std::string text, bool binary, std::function<void()> taken) = 0;
  virtual void ended(EventStreamEnd end) = 0;
};

// True for an address the reader must not connect to.
using AddressRefusal = std::function<bool(const boost::asio::ip::address&)>;

// The refusal of every road to a device: addresses no device on the local network can have, with this
// machine's addresses as they are now.
bool refuse_off_lan(const boost::asio::ip::address& address);

// "a message larger than 3 MiB"
std::string too_big_reason(std::size_t max_message_bytes);

class EventStreamReader {
 public:
  virtual ~EventStreamReader() = default;

  // Connects to ws://<address>:<port>/v0/events on `io` and reads until the stream ends.
  static std::shared_ptr<EventStreamReader> start(boost::asio::io_context& io, boost::asio::ip::address address,
                                                  std::uint16_t port, const EventStreamLimits& limits,
                                                  AddressRefusal refused, std::shared_ptr<EventStreamSink> sink);

  // Ends the stream: an open one with a closing handshake (status 1000), one still opening at once (as a
  // failure). The sink is told as for any end. Safe from any thread, and more than once.
  virtual void close() = 0;
};

}  // namespace qm
