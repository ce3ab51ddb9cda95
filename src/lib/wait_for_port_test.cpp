/*
 * Tests wait_for_port and try_connect against real loopback sockets. LoopbackPort binds a
 * kernel-chosen port that refuses connections until listen(), so each case decides when a listener
 * appears and times how long the wait takes. The cases cover literals and names, IPv6, zero and
 * huge timeouts, deadlines, names that never resolve, and a child process whose DNS server never
 * answers. The last case registers the command table and dispatches wait_for_port through a
 * Responder whose promise records the JSON answer or the rejection text.
 */
#include "wait_for_port.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "router.hpp"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A TCP socket bound to a loopback port. Until listen() the port refuses connections.
class LoopbackPort {
 public:
  // The zeroed storage leaves the port at 0, so bind lets the kernel pick a free one, which
  // getsockname writes back into the same storage. If either call fails, bound_ stays false and
  // tests that need the port stop or skip.
  explicit LoopbackPort(int family = AF_INET) : family_(family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& sa = reinterpret_cast<sockaddr_in&>(storage);
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sa);
    } else {
      auto& sa = reinterpret_cast<sockaddr_in6&>(storage);
      sa.sin6_family = AF_INET6;
      sa.sin6_addr = in6addr_loopback;
      length = sizeof(sa);
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
             ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
  }
  // Closing the descriptor releases the port; copying is deleted so two objects never close one
  // descriptor.
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
  // ASSERT_EQ inside this void member returns only from listen() on failure, not from the calling
  // test.
  void listen() { ASSERT_EQ(::listen(fd_, 16), 0); }

 private:
  int family_;
  int fd_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Both the literal and a name resolving to loopback must connect on the first attempt, well before
// the 1000 ms interval could add a pause.
TEST(WaitForPort, OpenPortAnswersAtOnce) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    LoopbackPort port;
    ASSERT_TRUE(port.bound());
    port.listen();
    const auto start = Clock::now();
    EXPECT_TRUE(wait_for_port(host, port.port(), 5000, 1000)) << host;
    EXPECT_LT(elapsed_ms(start), 500) << host << ": no pause before the answer";
  }
}

TEST(WaitForPort, Ipv6Literal) {
  LoopbackPort port(AF_INET6);
  if (!port.bound()) GTEST_SKIP() << "no IPv6 loopback here";
  port.listen();
  // A zero timeout still allows one attempt, which is enough with the listener already open.
  EXPECT_TRUE(wait_for_port("::1", port.port(), 0, 200));
}

TEST(WaitForPort, ClosedPortWithoutTimeMakesOneAttempt) {
  LoopbackPort port;  // bound, not listening: refused
  ASSERT_TRUE(port.bound());
  const auto start = Clock::now();
  EXPECT_FALSE(wait_for_port("127.0.0.1", port.port(), 0, 1000));
  EXPECT_LT(elapsed_ms(start), 500) << "a second attempt would have come after a pause of 1000 ms";
}

TEST(WaitForPort, ClosedPortUntilTheDeadline) {
  LoopbackPort port;
  ASSERT_TRUE(port.bound());
  const auto start = Clock::now();
  EXPECT_FALSE(wait_for_port("127.0.0.1", port.port(), 300, 100));
  const double took = elapsed_ms(start);
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 300 + 2 * 100 + 300);  // at most a pause and an attempt past the deadline, plus slack
}

TEST(WaitForPort, ListenerThatAppearsLaterIsFoundWithinOneInterval) {
  LoopbackPort port;
  ASSERT_TRUE(port.bound());
  // The wait runs on its own thread so the test can open the listener mid-wait. It captures port
  // by reference; the std::async future's destructor waits, so port outlives the waiter.
  auto waited = std::async(std::launch::async, [&] { return wait_for_port("127.0.0.1", port.port(), 5000, 200); });
  std::this_thread::sleep_for(milliseconds(1000));
  // After a second with no listener the wait must still be running, so refused connections are
  // retried rather than ending it.
  ASSERT_EQ(waited.wait_for(milliseconds(0)), std::future_status::timeout);
  const auto opened = Clock::now();
  port.listen();
  ASSERT_EQ(waited.wait_for(milliseconds(5000)), std::future_status::ready);
  const double after_open = elapsed_ms(opened);
  EXPECT_TRUE(waited.get());
  // The listener must be found by the next attempt: one 200 ms interval plus 150 ms of slack gives
  // 350 ms.
  EXPECT_LT(after_open, 200 + 150);
}

TEST(WaitForPort, NamesThatDoNotResolveNeverConnect) {
  // A bracketed IPv6 address is a host name to the resolver, and none by that name exists.
  LoopbackPort port(AF_INET6);
  // None of these names yields an address, so whatever the port the answer is false. With a 0 ms
  // timeout each must give up long before the 2000 ms pause a second attempt would need.
  for (const char* host : {"no-such-host.invalid", "[::1]", "127.0.0.1:80", ""}) {
    const auto start = Clock::now();
    EXPECT_FALSE(wait_for_port(host, port.bound() ? port.port() : 9, 0, 2000)) << host;
    EXPECT_LT(elapsed_ms(start), 2500) << host;
  }
}

// Runs in a process of its own: a mount namespace where /etc/resolv.conf names a loopback DNS
// server that takes every query and never answers, so a lookup hangs for the resolver's 5 s.
[[noreturn]] void wait_behind_a_silent_resolver() {
  // unshare gives this process its own mount table, and making / recursively private keeps the
  // bind mount below from reaching the host's namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "no mount namespace\n");
    std::_Exit(2);
  }
  const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(53);
  sa.sin_addr.s_addr = htonl(0x7f00004d);  // 127.0.0.77
  char conf[] = "/tmp/qm-resolv-XXXXXX";
  const int fd = ::mkstemp(conf);
  // timeout:5 attempts:1 means one query waiting 5 s, far past the 1000 ms budget of the wait
  // below.
  const std::string text = "nameserver 127.0.0.77\noptions timeout:5 attempts:1\n";
  // Every set-up failure exits with 2, apart from the pass (0) and fail (1) codes the parent
  // reads.
  if (dns < 0 || ::bind(dns, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || fd < 0 ||
      ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    std::fprintf(stderr, "no silent resolver\n");
    std::_Exit(2);
  }
  ::unlink(conf);
  // The set-up works only if a lookup really hangs.
  auto probe = std::make_shared<std::atomic<bool>>(false);
  // The probe thread is detached and shares its flag through shared_ptr, so it may outlive this
  // frame while still blocked in getaddrinfo.
  std::thread([probe] {
    addrinfo* list = nullptr;
    if (::getaddrinfo("probe.example.com", "80", nullptr, &list) == 0) ::freeaddrinfo(list);
    *probe = true;
  }).detach();
  std::this_thread::sleep_for(milliseconds(600));
  if (*probe) {
    std::fprintf(stderr, "the resolver answered\n");
    std::_Exit(3);
  }
  const auto start = Clock::now();
  // With a 1000 ms timeout and a 200 ms interval, each hanging lookup must be cut off so the whole
  // wait ends under 1000 + 400 + 300 = 1700 ms, not after the resolver's 5 s.
  const bool connected = wait_for_port("slow.example.com", 80, 1000, 200);
  const double took = elapsed_ms(start);
  std::fprintf(stderr, "connected=%d took=%.0f\n", connected ? 1 : 0, took);
  // _Exit skips destructors and leaves the blocked threads behind; the exit code and the printed
  // line are all the parent checks.
  std::_Exit(!connected && took < 1000 + 2 * 200 + 300 ? 0 : 1);
}

TEST(WaitForPortDeathTest, SlowNameResolutionIsCutOffAtTheInterval) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  // The threadsafe style re-runs the test binary for the child instead of forking this already
  // threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Passes only if the child exits with 0 and its stderr contains connected=0.
  EXPECT_EXIT(wait_behind_a_silent_resolver(), ::testing::ExitedWithCode(0), "connected=0");
}

TEST(TryConnect, ResolutionCountsAgainstTheCutOff) {
  // A 1 ms cut-off leaves no time for a lookup through the resolver thread to come back reliably;
  // whatever happens, the attempt ends within a few ms of its cut-off.
  LoopbackPort port;
  port.listen();
  // Each of the twenty attempts is timed separately, and each must end within 100 ms.
  for (int i = 0; i < 20; i++) {
    const auto start = Clock::now();
    (void)try_connect("localhost", port.port(), milliseconds(1));
    EXPECT_LT(elapsed_ms(start), 100);
  }
}

TEST(WaitForPort, HugeTimeoutDoesNotOverflowTheDeadline) {
  LoopbackPort port;
  ASSERT_TRUE(port.bound());
  auto waited = std::async(std::launch::async, [&] {
    return wait_for_port("127.0.0.1", port.port(), std::numeric_limits<std::uint64_t>::max(), 50);
  });
  // An overflowed deadline would lie in the past and answer false after the first attempt.
  ASSERT_EQ(waited.wait_for(milliseconds(300)), std::future_status::timeout);
  port.listen();
  ASSERT_EQ(waited.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_TRUE(waited.get());
}

// Turns the command's outcome into one string: the dump of the JSON answer, or the rejection text
// after "rejected: ", so every case compares a single value.
class Responder : public shell::Responder {
 public:
  void resolve(json value) override { outcome.set_value(value.dump()); }
  void reject(std::string text) override { outcome.set_value("rejected: " + text); }
  std::promise<std::string> outcome;
};

TEST(WaitForPortCommand, IsAsynchronousAndAnswersABoolean) {
  CommandTable table;
  register_discovery_commands(table);
  const auto* entry = table.find("wait_for_port");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, CommandKind::Asynchronous);

  LoopbackPort port;
  port.listen();
  // The command needs an app handle: events are dropped and a local store serves states().
  struct NoApp : shell::AppHandle {
    void emit(const std::string&, const json&) override {}
    shell::StateStore& states() override { return store; }
    shell::StateStore store;
  } app;
  const std::string p = std::to_string(port.port());
  // Three argument sets: an open port, a host that never resolves, and one without intervalMs,
  // which must be rejected with exactly the text given.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::parse(R"({"host":"127.0.0.1","port":)" + p + R"(,"timeoutMs":0,"intervalMs":100})"), "true"},
      {json::parse(R"({"host":"no-such-host.invalid","port":)" + p + R"(,"timeoutMs":0,"intervalMs":100})"),
       "false"},
      {json::parse(R"({"host":"127.0.0.1","port":)" + p + R"(,"timeoutMs":0})"),
       "rejected: invalid args `intervalMs` for command `wait_for_port`: command wait_for_port missing required key "
       "intervalMs"},
  };
  for (const auto& [args, expected] : cases) {
    auto responder = std::make_shared<Responder>();
    auto answer = responder->outcome.get_future();
    shell::Invocation invocation{"wait_for_port", args, nullptr, responder};
    // The answer comes through the future, not the return value, because the command runs
    // asynchronously; it is awaited for up to 10 s.
    ASSERT_TRUE(dispatch_command(table, app, std::move(invocation)));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), expected) << args.dump();
  }
}

}  // namespace
}  // namespace qm
