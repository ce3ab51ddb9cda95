#pragma once
// A WebSocket server on loopback whose every answer the test writes: the switch to WebSocket or any
// other answer, frames of any size and fragmentation, silence. Written from the protocol (RFC 6455), not
// with the client's library, so that it shares none of the client's faults. Needs OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "loopback_http_peer.hpp"

namespace qm::test {

namespace websocket_opcode {
inline constexpr std::uint8_t continuation = 0x0;
inline constexpr std::uint8_t text = 0x1;
inline constexpr std::uint8_t binary = 0x2;
inline constexpr std::uint8_t close = 0x8;
}  // namespace websocket_opcode

// One accepted connection, as the test's script drives it on a thread of its own.
class WebSocketConnection {
 public:
  explicit WebSocketConnection(PeerConnection& connection) : c_(connection) {}

  // The request's line and headers; nothing when the client ended the connection first.
  std::optional<RequestHead> read_request() { return c_.read_head(); }

  // Answers the request with the switch to WebSocket.
  bool accept(const RequestHead& request) {
    return send(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept_key(request.header("Sec-WebSocket-Key").value_or("")) + "\r\n\r\n");
  }

  // False once the client has gone.
  bool send(std::string_view bytes) { return c_.write(bytes); }

  // A frame header alone, announcing `length` bytes of payload (servers send unmasked).
  bool send_header(std::uint8_t opcode, std::uint64_t length, bool fin) {
    std::string head(1, static_cast<char>((fin ? 0x80 : 0x00) | opcode));
    if (length < 126) {
      head.push_back(static_cast<char>(length));
    } else if (length <= 0xffff) {
      head.push_back(static_cast<char>(126));
      for (int shift = 8; shift >= 0; shift -= 8) head.push_back(static_cast<char>((length >> shift) & 0xff));
    } else {
      head.push_back(static_cast<char>(127));
      for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    return send(head);
  }

  bool send_frame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
    return send_header(opcode, payload.size(), fin) && send(payload);
  }

  bool send_close(std::uint16_t code, std::string_view reason = {}) {
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    payload += reason;
    return send_frame(websocket_opcode::close, payload);
  }

  struct Frame {
    std::uint8_t opcode = 0;
    std::string payload;
    // A close frame's status, 0 for none.
    std::uint16_t close_code() const {
      if (opcode != websocket_opcode::close || payload.size() < 2) return 0;
      return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                        static_cast<unsigned char>(payload[1]));
    }
  };

  // The client's next frame (clients mask theirs); nothing once it has ended the connection.
  std::optional<Frame> read_frame() {
    std::string head;
    if (!read_exactly(2, head)) return std::nullopt;
    Frame frame;
    frame.opcode = static_cast<std::uint8_t>(head[0] & 0x0f);
    const bool masked = (head[1] & 0x80) != 0;
    std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
    if (length >= 126) {
      std::string extended;
      if (!read_exactly(length == 126 ? 2 : 8, extended)) return std::nullopt;
      length = 0;
      for (char c : extended) length = (length << 8) | static_cast<unsigned char>(c);
    }
    std::string mask;
    if (masked && !read_exactly(4, mask)) return std::nullopt;
    if (!read_exactly(static_cast<std::size_t>(length), frame.payload)) return std::nullopt;
    for (std::size_t i = 0; masked && i < frame.payload.size(); ++i) frame.payload[i] ^= mask[i % 4];
    return frame;
  }

  // Waits until the client has ended the connection, dropping whatever it still sends.
  void wait_for_end() { c_.read_rest(); }

 private:
  static std::string accept_key(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return reinterpret_cast<const char*>(encoded);
  }

  bool read_exactly(std::size_t count, std::string& out) {
    out = c_.read_body(count);
    return out.size() == count;
  }

  PeerConnection& c_;
};

// Listens on 127.0.0.1; each accepted connection runs `script` on a thread of its own, and ends when
// the script returns.
class WebSocketPeer {
 public:
  using Script = std::function<void(WebSocketConnection&)>;

  explicit WebSocketPeer(Script script)
      : server_([this, script = std::move(script)](PeerConnection& connection) {
          WebSocketConnection websocket(connection);
          script(websocket);
          ++finished_;
        }) {}

  std::uint16_t port() const { return server_.port(); }
  std::size_t accepted() const { return static_cast<std::size_t>(server_.connections()); }
  // Connections whose script has returned.
  std::size_t finished() const { return finished_; }

 private:
  std::atomic<std::size_t> finished_{0};
  LoopbackServer server_;
};

}  // namespace qm::test
