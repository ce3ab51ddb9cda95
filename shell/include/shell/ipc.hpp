#pragma once
// The shape of a page's call as the shell hands it to a command handler.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/json.hpp"

namespace shell {

// Delivers one call's outcome to the page that made it. Only the first resolve or reject takes effect;
// later ones are ignored. Safe from any thread; never waits for the main thread. An outcome for a page
// that has gone away is dropped.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(json value) = 0;
  virtual void reject(std::string text) = 0;
};

// A channel that a page created and passed as an argument. Messages reach the page in the order sent;
// a message that cannot be delivered (the page is gone) is dropped silently. Safe from any thread.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(json message) = 0;
  // As send; `taken` then runs, on any thread, once the page has run its handler of the message or the
  // message was dropped, so that a sender can hold back what the page has not taken yet.
  virtual void send_then(json message, std::function<void()> taken) {
    send(std::move(message));
    taken();
  }
};

// In a call's JSON arguments a channel travels as {"__channel__": <id>}.
inline constexpr const char* channel_key = "__channel__";

// The page that made a call.
class Caller {
 public:
  virtual ~Caller() = default;
  virtual const std::string& window_label() const = 0;
  // The page's address when it made the call.
  virtual const std::string& url() const = 0;
  // The page's channel with this id.
  virtual std::shared_ptr<Channel> channel(std::uint64_t id) = 0;
};

// What a page sent as arguments: a JSON object, or raw bytes.
using Payload = std::variant<json, std::vector<std::uint8_t>>;

struct Invocation {
  std::string name;
  Payload payload;
  std::shared_ptr<Caller> caller;
  std::shared_ptr<Responder> responder;
};

}  // namespace shell
