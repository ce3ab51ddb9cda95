#pragma once
// Test peers on 127.0.0.1: a raw HTTP/1.1 server whose every byte, pause and close a test scripts, so
// framing and timing faults can be staged exactly. Written for the tests, sharing no code with the
// client under test. Every socket wait is bounded in time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "patience.hpp"

namespace qm::test {

using namespace std::chrono_literals;

// Longest any single socket read or write of a peer may block: only a hung test meets it.
inline constexpr auto peer_io_limit = std::chrono::duration_cast<std::chrono::seconds>(qm::test::patient_limit);

// A one-shot latch a peer waits on (bounded) until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = qm::test::patient_limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
};

class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {
    timeval limit{static_cast<time_t>(std::chrono::seconds(peer_io_limit).count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~PeerConnection() { ::close(fd_); }
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // The request line and headers; nothing when the client closed or sent something else.
  std::optional<RequestHead> read_head() {
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (buffer_.size() > 65536 || !fill()) return std::nullopt;
    }
    auto end = buffer_.find("\r\n\r\n");
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    RequestHead request;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto space = first.find(' ');
    request.method = first.substr(0, space);
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(at, next - at);
      auto colon = line.find(':');
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(line.substr(0, colon), value);
      at = next + 2;
    }
    return request;
  }

  // Up to `n` bytes: fewer only when the client closed first or stayed silent for the I/O limit.
  std::string read_body(std::size_t n, const std::function<void(std::size_t)>& on_progress = {}) {
    std::string body;
    while (body.size() < n) {
      if (buffer_.empty() && !fill()) break;
      std::size_t take = std::min(n - body.size(), buffer_.size());
      body.append(buffer_, 0, take);
      buffer_.erase(0, take);
      if (on_progress) on_progress(body.size());
    }
    return body;
  }

  // Whatever the client still sends until it closes (bounded by the I/O limit).
  std::string read_rest() {
    std::string rest = std::exchange(buffer_, {});
    while (fill()) {
      rest += buffer_;
      buffer_.clear();
    }
    return rest;
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Ends the connection at once (a reset when data is still unread).
  void drop() { ::shutdown(fd_, SHUT_RDWR); }

  int fd() const { return fd_; }

 private:
  bool fill() {
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

// Accepts connections on 127.0.0.1 and runs the handler on a thread of its own for each.
class LoopbackServer {
 public:
  using Handler = std::function<void(PeerConnection&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("loopback server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(listener_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int connections() const { return accepted_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] {
        {
          PeerConnection connection(fd);
          try {
            handler_(connection);
          } catch (...) {
          }
          std::lock_guard inner(mutex_);
          open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
        }
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::list<std::thread> workers_;
};

}  // namespace qm::test
