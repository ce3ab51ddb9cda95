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

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/router.hpp"
#include "support/patience.hpp"
#include "support/recording_responder.hpp"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A TCP socket bound to a loopback port. Until listen() the port refuses connections.
class LoopbackPort {
 public:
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
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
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

// A clock that stands still but in the pauses a wait asks for, each of which moves it on by its
// length. `during_pause` runs in each pause with its number (1 for the first), so a test can change
// the world between two attempts.
class SteppedClock final : public WaitClock {
 public:
  Clock::time_point now() override { return now_; }
  void pause(milliseconds length) override {
    // A wait that never stops must fail its test, not hang it.
    if (pauses.size() >= 1000) throw std::runtime_error("the wait paused 1000 times");
    pauses.push_back(length.count());
    now_ += length;
    if (during_pause) during_pause(pauses.size());
  }

  std::vector<std::int64_t> pauses;
  std::function<void(std::size_t)> during_pause;

 private:
  Clock::time_point now_ = Clock::now();
};

TEST(WaitForPort, OpenPortAnswersAtOnce) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    LoopbackPort port;
    ASSERT_TRUE(port.bound());
    port.listen();
    SteppedClock clock;
    EXPECT_TRUE(wait_for_port(host, port.port(), 5000, 1000, clock)) << host;
    EXPECT_TRUE(clock.pauses.empty()) << host << ": no pause before the answer";
  }
}

TEST(WaitForPort, Ipv6Literal) {
  LoopbackPort port(AF_INET6);
  if (!port.bound()) GTEST_SKIP() << "no IPv6 loopback here";
  port.listen();
  EXPECT_TRUE(wait_for_port("::1", port.port(), 0, 200));
}

TEST(WaitForPort, ClosedPortIsTriedUntilTheDeadline) {
  LoopbackPort port;  // bound, not listening: refused
  ASSERT_TRUE(port.bound());
  // Every attempt but the first follows a pause; the attempt that fails at or after the deadline is
  // the last, with no pause after it.
  struct Case {
    std::uint64_t timeout_ms;
    std::uint64_t interval_ms;
    std::vector<std::int64_t> pauses;
  };
  for (const auto& c :
       {Case{0, 1000, {}},                                                 // no time: one attempt
        Case{300, 100, {100, 100, 100}}, Case{250, 100, {100, 100, 100}},  // the attempt past the deadline ends it
        Case{5, 0, {1, 1, 1, 1, 1}}}) {                                    // an interval of 0 counts as 1 ms
    SCOPED_TRACE(::testing::Message() << c.timeout_ms << " ms every " << c.interval_ms << " ms");
    SteppedClock clock;
    EXPECT_FALSE(wait_for_port("127.0.0.1", port.port(), c.timeout_ms, c.interval_ms, clock));
    EXPECT_EQ(clock.pauses, c.pauses);
  }
}

TEST(WaitForPort, RealWaitEndsNotBeforeTheDeadline) {
  LoopbackPort port;
  ASSERT_TRUE(port.bound());
  const auto start = Clock::now();
  EXPECT_FALSE(wait_for_port("127.0.0.1", port.port(), 300, 100));
  EXPECT_GE(elapsed_ms(start), 300);
}

TEST(WaitForPort, ListenerThatAppearsIsFoundAtTheNextAttempt) {
  LoopbackPort port;
  ASSERT_TRUE(port.bound());
  SteppedClock clock;
  clock.during_pause = [&](std::size_t pause) {
    if (pause == 3) port.listen();
  };
  EXPECT_TRUE(wait_for_port("127.0.0.1", port.port(), 5000, 200, clock));
  EXPECT_EQ(clock.pauses, (std::vector<std::int64_t>{200, 200, 200}));
}

// The name lookups below must never reach the machine's resolver, so each runs in a process of its
// own (a death test) whose mount namespace binds its own files over /etc/hosts and /etc/resolv.conf:
// the hosts file knows only localhost, and the resolver is a DNS server of the test's on
// 127.0.0.77, which either answers every query "no such name" or takes it and never answers.
enum class Dns { NoSuchName, Silent };

// Queries the silent resolver has taken; it answers none of them.
std::atomic<int> queries_held{0};

void hold_every_query(int fd) {
  std::array<unsigned char, 512> query{};
  for (;;) {
    if (::recv(fd, query.data(), query.size(), 0) >= 12) ++queries_held;
  }
}

// Answers each query on `fd` with a name error (RFC 1035: the header with QR, RA and RCODE 3, and
// the question repeated).
void answer_no_such_name(int fd) {
  std::array<unsigned char, 512> query{};
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const ssize_t got = ::recvfrom(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
    if (got < 12) continue;
    std::size_t end = 12;
    while (end < static_cast<std::size_t>(got) && query[end] != 0) end += 1u + query[end];
    end += 1 + 4;  // the root label, then type and class
    if (end > static_cast<std::size_t>(got)) continue;
    std::array<unsigned char, 512> reply = query;
    reply[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x79));  // QR, opcode and RD kept
    reply[3] = 0x80 | 3;                                              // RA, NXDOMAIN
    reply[4] = 0, reply[5] = 1;                                       // one question
    std::fill(reply.begin() + 6, reply.begin() + 12, 0);              // no records
    ::sendto(fd, reply.data(), end, 0, reinterpret_cast<sockaddr*>(&peer), length);
  }
}

// A file bound over `target` inside this process's mount namespace.
bool bind_file(const char* target, const std::string& text) {
  char path[] = "/tmp/qm-wait-for-port-XXXXXX";
  const int fd = ::mkstemp(path);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  const bool bound = written && ::mount(path, target, nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);
  return bound;
}

// Sets up the private resolver in the calling (child) process, or ends it with code 2.
void use_private_resolver(Dns dns) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "no mount namespace\n");
    std::_Exit(2);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(53);
  // Each kind of resolver has an address of its own: the tests may run at once in one network.
  sa.sin_addr.s_addr = htonl(dns == Dns::Silent ? 0x7f00004e : 0x7f00004d);  // 127.0.0.78, 127.0.0.77
  const char* resolv = dns == Dns::Silent ? "nameserver 127.0.0.78\noptions timeout:30 attempts:3\n"
                                          : "nameserver 127.0.0.77\noptions timeout:2 attempts:1\n";
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      !bind_file("/etc/hosts", "127.0.0.1 localhost\n") || !bind_file("/etc/resolv.conf", resolv)) {
    std::fprintf(stderr, "no private resolver\n");
    std::_Exit(2);
  }
  std::thread(dns == Dns::NoSuchName ? answer_no_such_name : hold_every_query, fd).detach();
}

// Runs in a process of its own: every name that is not an address fails to resolve at once.
[[noreturn]] void names_that_do_not_resolve() {
  use_private_resolver(Dns::NoSuchName);
  addrinfo* list = nullptr;
  if (::getaddrinfo("probe.invalid", "80", nullptr, &list) != EAI_NONAME) {
    std::fprintf(stderr, "the private resolver did not answer\n");
    std::_Exit(3);
  }
  // A bracketed IPv6 address is a host name to the resolver, and none by that name exists.
  LoopbackPort port(AF_INET6);
  int failures = 0;
  for (const char* host : {"no-such-host.invalid", "[::1]", "127.0.0.1:80", ""}) {
    SteppedClock clock;
    const bool connected = wait_for_port(host, port.bound() ? port.port() : 9, 0, 2000, clock);
    if (connected || !clock.pauses.empty()) {
      std::fprintf(stderr, "%s: connected=%d pauses=%zu\n", host, connected ? 1 : 0, clock.pauses.size());
      ++failures;
    }
  }
  std::fprintf(stderr, "failures=%d\n", failures);
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(WaitForPortDeathTest, NamesThatDoNotResolveNeverConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(names_that_do_not_resolve(), ::testing::ExitedWithCode(0), "failures=0");
}

// Runs in a process of its own: the resolver takes every query and never answers, so a lookup
// hangs for its 90 s (3 tries of 30 s). A lookup started first and still out when the wait is over
// shows that the resolver held every query the wait made.
[[noreturn]] void wait_behind_a_silent_resolver() {
  use_private_resolver(Dns::Silent);
  auto probe_back = std::make_shared<std::atomic<bool>>(false);
  std::thread([probe_back] {
    addrinfo* list = nullptr;
    if (::getaddrinfo("probe.invalid", "80", nullptr, &list) == 0) ::freeaddrinfo(list);
    *probe_back = true;
  }).detach();
  // A limit on waiting for the set-up, not a claim about speed.
  const auto given_up = Clock::now() + qm::test::patient_limit;
  while (queries_held == 0 && Clock::now() < given_up) std::this_thread::sleep_for(milliseconds(10));
  if (queries_held == 0) {
    std::fprintf(stderr, "the resolver got no query\n");
    std::_Exit(3);
  }
  const int before = queries_held;
  const auto start = Clock::now();
  auto waited = std::async(std::launch::async, [] { return wait_for_port("slow.invalid", 80, 1000, 200); });
  auto tried = std::async(std::launch::async, [] { return try_connect("slow.invalid", 80, milliseconds(1)); });
  if (waited.wait_for(qm::test::patient_limit) != std::future_status::ready ||
      tried.wait_for(qm::test::patient_limit) != std::future_status::ready) {
    std::fprintf(stderr, "a lookup was waited for to its end\n");
    std::_Exit(1);
  }
  const bool connected = waited.get() || tried.get();
  const double took = elapsed_ms(start);
  const bool held = !*probe_back;
  const int asked = queries_held - before;
  std::fprintf(stderr, "connected=%d took=%.0f held=%d asked=%d\n", connected ? 1 : 0, took, held ? 1 : 0, asked);
  std::_Exit(!connected && took >= 1000 && held && asked > 0 ? 0 : 1);
}

TEST(WaitForPortDeathTest, SlowNameResolutionIsCutOffAtTheInterval) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(wait_behind_a_silent_resolver(), ::testing::ExitedWithCode(0), "connected=0 took=[0-9]+ held=1");
}

TEST(WaitForPort, HugeTimeoutDoesNotOverflowTheDeadline) {
  LoopbackPort port;
  ASSERT_TRUE(port.bound());
  // An overflowed deadline would lie in the past and answer false after the first attempt.
  SteppedClock clock;
  clock.during_pause = [&](std::size_t pause) {
    if (pause == 3) port.listen();
  };
  EXPECT_TRUE(wait_for_port("127.0.0.1", port.port(), std::numeric_limits<std::uint64_t>::max(), 50, clock));
  EXPECT_EQ(clock.pauses.size(), 3u);
}

// The call's outcome as one text: the answer written out, or the rejection.
std::string outcome_text(const qm::test::RecordingResponder& responder) {
  if (const auto value = responder.value()) return value->dump();
  return "rejected: " + responder.error().value_or("");
}

TEST(WaitForPortCommand, IsAsynchronousAndAnswersABoolean) {
  CommandTable table;
  register_port_wait_commands(table);
  const auto* entry = table.find("wait_for_port");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, CommandKind::Asynchronous);

  LoopbackPort port;
  port.listen();
  LoopbackPort closed;  // bound, not listening: refused
  struct NoApp : shell::AppHandle {
    void emit(const std::string&, const json&) override {}
    shell::StateStore& states() override { return store; }
    shell::StateStore store;
  } app;
  const std::string p = std::to_string(port.port());
  const std::vector<std::pair<json, std::string>> cases = {
      {json::parse(R"({"host":"127.0.0.1","port":)" + p + R"(,"timeoutMs":0,"intervalMs":100})"), "true"},
      {json::parse(R"({"host":"127.0.0.1","port":)" + std::to_string(closed.port()) +
                   R"(,"timeoutMs":0,"intervalMs":100})"),
       "false"},
      {json::parse(R"({"host":"127.0.0.1","port":)" + p + R"(,"timeoutMs":0})"),
       "rejected: invalid args `intervalMs` for command `wait_for_port`: command wait_for_port missing required key "
       "intervalMs"},
  };
  for (const auto& [args, expected] : cases) {
    auto responder = std::make_shared<qm::test::RecordingResponder>();
    shell::Invocation invocation{"wait_for_port", args, nullptr, responder};
    ASSERT_TRUE(dispatch_command(table, app, std::move(invocation)));
    ASSERT_TRUE(responder->wait());
    EXPECT_EQ(outcome_text(*responder), expected) << args.dump();
  }
}

}  // namespace
}  // namespace qm
