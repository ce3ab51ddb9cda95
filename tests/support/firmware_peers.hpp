#pragma once
// The two peers of a firmware transfer as tests stage them: a distribution server that serves one
// bundle answer, and a device upload endpoint that records what it receives.
#include <fmt/format.h>

#include <limits>
#include <memory>
#include <mutex>

#include "loopback_http_peer.hpp"

namespace qm::test {

inline constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// A deterministic pseudo-random bundle of `size` bytes.
inline std::string make_bundle(std::size_t size, std::uint32_t seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

struct CdnAnswer {
  std::string status_line = "HTTP/1.1 200 OK";
  std::vector<std::string> headers{};  // extra raw header lines, e.g. "ETag: \"1a2b\""
  std::string body{};
  enum class Framing { ContentLength, Chunked, CloseDelimited } framing = Framing::ContentLength;
  std::optional<std::size_t> announced_length{};  // a Content-Length other than the body's
  std::size_t piece = 16384;                      // bytes per write (and per chunk)
  std::chrono::milliseconds head_delay{0};        // silence before the status line
  bool no_head = false;                           // never answer; wait for `release`
  std::size_t stall_after = never;                // body bytes after which it waits for `release`
  std::size_t drop_after = never;                 // body bytes after which it drops the connection
};

class FakeCdn {
 public:
  explicit FakeCdn(CdnAnswer answer) : answer_(std::move(answer)), server_([this](PeerConnection& c) { serve(c); }) {}
  ~FakeCdn() { release.open(); }

  std::string url() const { return server_.url("/dist/qm4200-server/bundle.raucb"); }
  std::optional<RequestHead> request() const {
    std::lock_guard lock(mutex_);
    return request_;
  }
  int connections() const { return server_.connections(); }

  Gate stalled;  // opened when the answer reached its stall point
  Gate release;  // lets a stalled answer go on
  Gate resumed;  // opened when a held answer's silence ended (released, or the peer's own limit)

 private:
  void serve(PeerConnection& c) {
    auto head = c.read_head();
    if (!head) return;
    {
      std::lock_guard lock(mutex_);
      request_ = head;
    }
    if (answer_.no_head) {
      stalled.open();
      release.wait();
      resumed.open();
      return;
    }
    if (answer_.head_delay.count() > 0) std::this_thread::sleep_for(answer_.head_delay);
    std::string out = answer_.status_line + "\r\n";
    for (const auto& h : answer_.headers) out += h + "\r\n";
    if (answer_.framing == CdnAnswer::Framing::ContentLength) {
      out += fmt::format("Content-Length: {}\r\n", answer_.announced_length.value_or(answer_.body.size()));
    } else if (answer_.framing == CdnAnswer::Framing::Chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else {
      out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (!c.write(out)) return;
    std::size_t at = 0;
    while (at < answer_.body.size()) {
      std::size_t limit = std::min({answer_.piece, answer_.stall_after - at, answer_.drop_after - at});
      if (at == answer_.stall_after) {
        stalled.open();
        release.wait();
        limit = std::min(answer_.piece, answer_.drop_after - at);
      }
      if (at == answer_.drop_after) {
        c.drop();
        return;
      }
      std::string_view piece = std::string_view(answer_.body).substr(at, limit);
      std::string framed = answer_.framing == CdnAnswer::Framing::Chunked
                               ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece)
                               : std::string(piece);
      if (!c.write(framed)) return;
      at += piece.size();
    }
    if (at == answer_.drop_after) {
      c.drop();
      return;
    }
    if (answer_.framing == CdnAnswer::Framing::Chunked) c.write("0\r\n\r\n");
    if (answer_.framing == CdnAnswer::Framing::CloseDelimited) c.drop();
    c.read_rest();  // keep the connection until the client is done with it
  }

  CdnAnswer answer_;
  mutable std::mutex mutex_;
  std::optional<RequestHead> request_;
  LoopbackServer server_;
};

struct DeviceBehaviour {
  std::string status_line = "HTTP/1.1 200 OK";
  std::string answer_body{};
  std::size_t stall_after = never;  // body bytes after which it stops reading until `release`
  std::size_t drop_after = never;   // body bytes after which it drops the connection
  bool hold_answer = false;         // having read the body, waits for `release` before answering
  bool answer_early = false;        // answers at once, before reading the body
  bool drop_after_answer = false;   // closes as soon as it answered
};

struct DeviceUploadRecord {
  RequestHead head;
  std::string body;  // the body bytes received, up to the announced Content-Length
  bool complete = false;
};

class FakeDevice {
 public:
  explicit FakeDevice(DeviceBehaviour behaviour = {})
      : behaviour_(std::move(behaviour)), server_([this](PeerConnection& c) { serve(c); }) {}
  ~FakeDevice() { release.open(); }

  std::string url() const { return server_.url("/v0/management/update/upload"); }
  std::vector<DeviceUploadRecord> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  int connections() const { return server_.connections(); }

  Gate reached;  // opened at the stall or the held answer
  Gate release;

 private:
  void serve(PeerConnection& c) {
    auto head = c.read_head();
    if (!head) return;
    std::size_t expected = std::stoull(head->header("Content-Length").value_or("0"));
    DeviceUploadRecord record{*head, {}, false};
    auto answer = [&] {
      c.write(fmt::format("{}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", behaviour_.status_line,
                          behaviour_.answer_body.size(), behaviour_.answer_body));
    };
    if (behaviour_.answer_early) {
      answer();
      store(record);
      if (behaviour_.drop_after_answer)
        c.drop();
      else
        c.read_rest();
      return;
    }
    std::size_t first = std::min({expected, behaviour_.stall_after, behaviour_.drop_after});
    record.body = c.read_body(first);
    if (record.body.size() == behaviour_.drop_after) {
      store(record);
      c.drop();
      return;
    }
    if (record.body.size() == behaviour_.stall_after) {
      reached.open();
      release.wait();
    }
    record.body += c.read_body(expected - record.body.size());
    record.complete = record.body.size() == expected;
    store(record);
    if (!record.complete) return;
    if (behaviour_.hold_answer) {
      reached.open();
      release.wait();
    }
    answer();
    if (behaviour_.drop_after_answer)
      c.drop();
    else
      c.read_rest();
  }

  void store(const DeviceUploadRecord& record) {
    std::lock_guard lock(mutex_);
    uploads_.push_back(record);
  }

  DeviceBehaviour behaviour_;
  mutable std::mutex mutex_;
  std::vector<DeviceUploadRecord> uploads_;
  LoopbackServer server_;
};

}  // namespace qm::test
