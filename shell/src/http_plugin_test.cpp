// The HTTP plug-in against a loopback peer whose every stall and answer the test drives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/plugins.hpp"
#include "support/plugin_fakes.hpp"
#include "support/recording_responder.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

using qm::test::patient_limit;
using qm::test::RecordingResponder;

// A peer's silence ends a transfer only after it: a stall lasts until the test ends it.
constexpr auto patient_connect_timeout_ms = static_cast<std::uint64_t>(patient_limit.count());

using FakeHost = qm::test::FakePluginHost;
using qm::test::FakeCaller;

// A loopback HTTP peer: each connection gets the head and the first part of the body at once; the rest
// comes only when the test releases it, and never unless it does.
class StallingPeer {
 public:
  // Binds to loopback with the port left zero, so the kernel picks a free one, which getsockname
  // reads back; the serving thread starts only after fd_ and port_ are set.
  StallingPeer(std::size_t body_size, std::size_t first_part) : body_size_(body_size), first_part_(first_part) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 512);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Releasing first lets every stalled answer thread finish its body; shutting the listening
  // socket makes accept4 fail so serve returns, and serve is joined before connections_ because
  // serve is what appends to it.
  ~StallingPeer() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : connections_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // Counts connections accepted so far, which is one per transfer that reached the peer.
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Waits until the client has closed `count` connections.
  bool wait_closed(std::size_t count) {
    std::unique_lock lock(mutex_);
    // False when `count` closes have not happened within patient_limit.
    return cv_.wait_for(lock, patient_limit, [&] { return closed_ >= count; });
  }

 private:
  void serve() {
    for (;;) {
      // Fails once the destructor has shut the listening socket, which ends this loop.
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // The same lock guards accepted_ and connections_, which the destructor and accepted() read.
      std::lock_guard lock(mutex_);
      ++accepted_;
      connections_.emplace_back([this, client] { answer(client); });
    }
  }
  // Reads only up to the blank line that ends the request head, then sends the head and
  // first_part_ bytes of 'a'; e.g. StallingPeer(1000, 10) sends 10 bytes, then 990 bytes of 'b'
  // after release().
  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      // End of stream or an error also stops reading, and the answer goes out anyway.
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size_) + "\r\n\r\n";
    send_all(client, head + std::string(first_part_, 'a'));
    {
      std::unique_lock lock(mutex_);
      // Returns at once when release() came first, as in a test that releases before any request.
      cv_.wait(lock, [&] { return released_; });
    }
    // With first_part equal to body_size this sends nothing more, so the whole body went out with
    // the head.
    send_all(client, std::string(body_size_ - first_part_, 'b'));
    ::shutdown(client, SHUT_WR);
    // Drains until the client closes its side, so closed_ counts connections that the client has
    // ended.
    while (::read(client, buffer, sizeof buffer) > 0) {
    }
    ::close(client);
    std::lock_guard lock(mutex_);
    ++closed_;
    cv_.notify_all();
  }
  // Loops over partial sends; MSG_NOSIGNAL turns a write to a closed client into an error instead
  // of SIGPIPE, and any error stops sending.
  static void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::size_t body_size_;
  std::size_t first_part_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::size_t accepted_ = 0;
  std::size_t closed_ = 0;
};

// Counts the entries under /proc/self/task, one per thread of this process on Linux.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class HttpPluginTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingResponder> start(const std::string& command, json args) {
    auto responder = std::make_shared<RecordingResponder>();
    Invocation invocation{"plugin:http|" + command, std::move(args), caller_, responder};
    ResolvedScopes scopes;
    scopes.allow.push_back(json::object({{"url", "http://*"}}));
    const PluginCall call{command, invocation, scopes};
    try {
      EXPECT_TRUE(plugin_->handle(host_, call));
    } catch (const std::exception& e) {
      responder->reject(e.what());
    }
    return responder;
  }
  std::shared_ptr<RecordingResponder> call(const std::string& command, json args) {
    auto responder = start(command, std::move(args));
    EXPECT_TRUE(responder->wait()) << command << " never answered";
    return responder;
  }
  // The patient connect time-out keeps a stall from ending by silence before the test acts.
  std::uint32_t prepare(const std::string& url, std::uint64_t connect_timeout_ms = patient_connect_timeout_ms) {
    auto rid =
        call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}, {"connectTimeout", connect_timeout_ms}}}});
    if (!rid->value()) throw std::runtime_error("fetch refused: " + rid->error().value_or(""));
    return rid->value()->get<std::uint32_t>();
  }
  // Prepared and sent, with its head answered.
  std::uint32_t sent(const std::string& url, std::uint64_t connect_timeout_ms = patient_connect_timeout_ms) {
    const auto rid = prepare(url, connect_timeout_ms);
    auto head = call("fetch_send", {{"rid", rid}});
    EXPECT_TRUE(head->value()) << head->error().value_or("");
    return rid;
  }

  FakeHost host_;
  std::shared_ptr<FakeCaller> caller_ = std::make_shared<FakeCaller>();
  std::shared_ptr<Plugin> plugin_ = http_plugin();
};

// The body stalls after 10 of 1000 bytes; the cancel makes the progress callback abort the
// transfer, the pending read is rejected with the cancel text, and the id is gone afterwards.
TEST_F(HttpPluginTest, StalledBodyReadCanBeCancelled) {
  StallingPeer peer(1000, 10);
  const auto rid = sent(peer.url());
  auto body = start("fetch_read_body", {{"rid", rid}});
  auto cancelled = call("fetch_cancel_body", {{"rid", rid}});
  EXPECT_FALSE(cancelled->error()) << *cancelled->error();
  ASSERT_TRUE(body->wait());
  EXPECT_EQ(body->error(), "Request cancelled");
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}})->error(), "resource id " + std::to_string(rid) + " is invalid");
}

// A 1000 ms time-out gives a low-speed time of (1000 + 999) / 1000 = 1 second, so once the first
// 10 bytes have come the silent peer ends the transfer with libcurl's too-slow error.
TEST_F(HttpPluginTest, SilentPeerEndsTheBodyByTheConnectTimeout) {
  StallingPeer peer(1000, 10);
  const auto rid = sent(peer.url(), 1000);
  auto body = call("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(body->error());
  EXPECT_NE(body->error()->find("Operation too slow"), std::string::npos) << *body->error();
}

// The 20-byte body comes whole with the head; a read before sending is refused without closing the
// id, so the same id can still be sent and read.
TEST_F(HttpPluginTest, ReadingBeforeSendingKeepsTheRequest) {
  StallingPeer peer(20, 20);
  const auto rid = prepare(peer.url());
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}})->error(), "the request has not been sent");
  auto head = call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head->value()) << head->error().value_or("");
  EXPECT_EQ((*head->value())["status"], 200);
  auto body = call("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(body->value()) << body->error().value_or("");
  EXPECT_EQ(body->value()->size(), 20u);
}

// Each of the first eight transfers holds a pool thread while its body stalls, so the peer sees
// exactly eight connections and the other 92 heads stay unanswered.
TEST_F(HttpPluginTest, ManyStalledRequestsShareBoundedThreads) {
  StallingPeer peer(1000, 10);
  const std::size_t before = thread_count();
  std::vector<std::uint32_t> rids;
  std::vector<std::shared_ptr<RecordingResponder>> heads;
  for (int i = 0; i < 100; ++i) {
    rids.push_back(prepare(peer.url()));
    heads.push_back(start("fetch_send", {{"rid", rids.back()}}));
  }
  // The first eight run at once and stall in their bodies; the rest wait their turn, in order.
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(heads[i]->wait());
    ASSERT_TRUE(heads[i]->value()) << heads[i]->error().value_or("");
    EXPECT_EQ((*heads[i]->value())["status"], 200);
  }
  EXPECT_EQ(peer.accepted(), 8u);
  for (std::size_t i = 8; i < heads.size(); ++i) EXPECT_FALSE(heads[i]->settled()) << "request " << i;
  // The baseline was taken after the peer's serving thread started, so only the peer's
  // per-connection threads are subtracted.
  EXPECT_LE(thread_count() - peer.accepted(), before + 8);  // the peer has a thread per connection

  // Each cancel of a running transfer frees its thread, which takes the next request still queued; one
  // taken before its own cancel comes may get its head first. Every request ends either way.
  for (auto rid : rids) call("fetch_cancel", {{"rid", rid}});
  for (std::size_t i = 8; i < heads.size(); ++i) {
    ASSERT_TRUE(heads[i]->wait());
    const auto head = heads[i]->value();
    // A queued request that a freed thread took before its own cancel reached the peer and got its
    // head, since heads are never held back.
    if (head) {
      EXPECT_EQ((*head)["status"], 200) << "request " << i;
    } else {
      EXPECT_EQ(heads[i]->error(), "Request cancelled") << "request " << i;
    }
  }
  EXPECT_LE(thread_count() - peer.accepted(), before + 8);
}

// Each 15 MiB body fits the 16 MiB bound per response; four make 60 MiB of the 64 MiB total, and
// the fifth would pass it at 75 MiB, so its transfer is refused partway and its bytes are dropped.
TEST_F(HttpPluginTest, UnreadBodiesAreBoundedInTotal) {
  constexpr std::size_t body = 15 * 1024 * 1024;
  StallingPeer peer(body, body);
  peer.release();
  // One after the other, each body received whole before the next request goes out.
  std::vector<std::uint32_t> rids;
  for (std::size_t i = 0; i < 5; ++i) {
    rids.push_back(sent(peer.url()));
    // A connection closes only after the client's transfer has ended, so each body is held whole
    // before the next request goes out.
    ASSERT_TRUE(peer.wait_closed(i + 1));
  }
  // Four bodies fit the bound; the fifth is refused, clearly.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rids[4]}})->error(),
            "the unread response bodies of all requests exceed 67108864 bytes");
  // Cancelling closes those three ids; the first request's body is still read whole, all 15728640
  // bytes.
  for (std::size_t i = 1; i < 4; ++i) call("fetch_cancel_body", {{"rid", rids[i]}});
  auto first = call("fetch_read_body", {{"rid", rids[0]}});
  ASSERT_TRUE(first->value()) << first->error().value_or("");
  EXPECT_EQ(first->value()->size(), body);
}

}  // namespace
}  // namespace shell
