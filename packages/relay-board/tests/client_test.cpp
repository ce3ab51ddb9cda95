// The relay-board driver against a simulated board on a pty.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "board_sim.hpp"
#include "relay_board/client.hpp"
#include "relay_board/error.hpp"
#include "../../../tests/support/error_text.hpp"

using namespace relay_board;
using namespace std::chrono_literals;
using qm_test::Clock;

namespace {

template <class F>
std::string error_of(F&& f) {
  return qm_test::error_text<RelayBoardError>(f);
}

using qm_test::thread_cpu_ms;

class BoardTest : public ::testing::Test {
 protected:
  std::unique_ptr<RelayBoardClient> connect(RelayBoardTimings timings = {}) {
    boost::asio::serial_port port(io_, sim.path());
    port.set_option(boost::asio::serial_port_base::baud_rate(baud_rate));
    return RelayBoardClient::connect(std::move(port), timings);
  }

  qm_test::BoardSim sim;
  boost::asio::io_context io_;
};

}  // namespace

TEST_F(BoardTest, ConnectAndSwitchRelays) {
  auto client = connect();
  client->close(7);
  client->open(42);
  client->set(49, true);
  client->set(7, false);
  EXPECT_EQ(sim.peer().received_bytes(), "id\nr7 1\nr42 0\nr49 1\nr7 0\n");
  EXPECT_TRUE(sim.relay_closed(49));
  EXPECT_FALSE(sim.relay_closed(7));
}

TEST_F(BoardTest, IdentityCheck) {
  struct Case {
    const char* identity;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{{"QM4200-RELAY-CONTROLLER", true},
                                         {"QM4200-RELAY-CONTROLLER rev B, 50 relays", true},
                                         {"QM4200-RELAY-CONTROLLE", false},
                                         {"qm4200-relay-controller", false},
                                         {" QM4200-RELAY-CONTROLLER", false}}) {
    sim.set_reply([c](const std::string& line) { return line + "\n" + c.identity + "\r\n"; });
    const std::string error = error_of([&] { connect(); });
    if (c.accepted) {
      EXPECT_EQ(error, "no error") << c.identity;
    } else {
      EXPECT_EQ(error, std::string("unexpected identity response: ") + c.identity);
    }
  }
}

TEST_F(BoardTest, Answers) {
  auto client = connect();
  struct Case {
    const char* answer;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{{"OK\r\n", "no error"},
                                         {" OK \r\n", "no error"},
                                         {"OK\r\r\n", "no error"},
                                         {"OK\n", "no error"},
                                         {"ok\r\n", "unexpected response to \"r7 1\": ok"},
                                         {"ERR\r\n", "unexpected response to \"r7 1\": ERR"},
                                         {" ERR \r\r\n", "unexpected response to \"r7 1\":  ERR \r"}}) {
    sim.set_reply([c](const std::string& line) { return line + "\r\n" + c.answer; });
    EXPECT_EQ(error_of([&] { client->close(7); }), c.error) << c.answer;
  }
}

TEST_F(BoardTest, RelayNumbersAboveFortyNineSendNothing) {
  auto client = connect();
  EXPECT_EQ(error_of([&] { client->open(50); }), "relay index must be 0-49, got 50");
  EXPECT_EQ(error_of([&] { client->set(255, true); }), "relay index must be 0-49, got 255");
  EXPECT_EQ(sim.line_texts(), std::vector<std::string>{"id"});
  client->open(49);
}

TEST_F(BoardTest, TimeOutsPerLine) {
  auto client = connect();
  struct Case {
    const char* name;
    const char* reply;  // sent at once after the command line
    const char* error;
    std::chrono::milliseconds at_least;
  };
  for (const auto& c : std::vector<Case>{
           {"silent", "", "timeout after 200ms while waiting for response to \"r3 1\"; partial buffer: \"\"", 200ms},
           {"echo only", "r3 1\r\n", "timeout after 200ms while waiting for response to \"r3 1\"; partial buffer: \"\"",
            200ms},
           {"O then silence", "r3 1\r\nO",
            "timeout after 200ms while waiting for response to \"r3 1\"; partial buffer: \"O\"", 200ms},
           {"control bytes", std::string("r3 1\r\n\t\x01", 8).c_str(),
            "timeout after 200ms while waiting for response to \"r3 1\"; partial buffer: \"\\t\\u{1}\"", 200ms},
       }) {
    const std::string reply = c.reply;
    sim.set_reply([reply](const std::string&) { return reply; });
    const auto start = Clock::now();
    EXPECT_EQ(error_of([&] { client->close(3); }), c.error) << c.name;
    EXPECT_GE(Clock::now() - start, c.at_least) << c.name;
  }
}

TEST_F(BoardTest, TheAnswerHasItsOwnDeadlineAfterTheEcho) {
  // Each line comes about half a time-out after the previous one, the whole exchange takes longer than
  // one time-out. The margins are wide so that a busy machine cannot push a line past its deadline.
  RelayBoardTimings t;
  t.reply_timeout = 1000ms;
  auto client = connect(t);
  sim.set_reply([this](const std::string& line) {
    sim.peer().write_later(550ms, line + "\r\n");
    sim.peer().write_later(1100ms, "OK\r\n");
    return std::string();
  });
  const auto start = Clock::now();
  client->close(1);
  EXPECT_GE(Clock::now() - start, t.reply_timeout);
}

TEST_F(BoardTest, ALineArrivingWithAnEarlierOneIsReadByTheNextCommand) {
  auto client = connect();
  sim.set_reply([](const std::string& line) { return line + "\r\nOK\r\nstray\r\n"; });
  client->close(1);
  // The stray line is taken as the next command's echo, its echo as the answer.
  sim.set_reply([](const std::string& line) { return line + "\r\nOK\r\n"; });
  EXPECT_EQ(error_of([&] { client->close(2); }), "unexpected response to \"r2 1\": r2 1");
  // The failure puts the dialogue back in step.
  client->close(3);
  client->open(4);
}

TEST_F(BoardTest, ALateAnswerAfterATimeOutDoesNotBreakLaterCommands) {
  auto client = connect();
  sim.set_reply([this](const std::string& line) {
    sim.peer().write_later(0ms, line + "\r\n");
    sim.peer().write_later(250ms, "OK\r\n");
    return std::string();
  });
  EXPECT_EQ(error_of([&] { client->close(5); }),
            "timeout after 200ms while waiting for response to \"r5 1\"; partial buffer: \"\"");
  std::this_thread::sleep_for(100ms);
  sim.set_reply([this](const std::string& line) { return sim.behave(line); });
  for (unsigned relay = 0; relay < 5; ++relay) EXPECT_EQ(error_of([&] { client->open(relay); }), "no error");
  client->open_all();
}

TEST_F(BoardTest, OpenAllStopsAtTheFirstFailure) {
  auto client = connect();
  sim.set_reply([this](const std::string& line) { return line == "r12 0" ? std::string() : sim.behave(line); });
  EXPECT_EQ(error_of([&] { client->open_all(); }),
            "timeout after 200ms while waiting for response to \"r12 0\"; partial buffer: \"\"");
  const auto lines = sim.line_texts();
  ASSERT_EQ(lines.size(), 14u);
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1], "r" + std::to_string(i) + " 0");

  sim.set_reply([this](const std::string& line) { return sim.behave(line); });
  client->open_all();
  EXPECT_EQ(sim.line_texts().size(), 14u + 50u);
}

TEST_F(BoardTest, LineEndingsAndInvalidUtf8) {
  auto client = connect();
  sim.set_reply([](const std::string& line) { return line + "\n\xFFOK\n"; });
  EXPECT_EQ(error_of([&] { client->close(1); }), "unexpected response to \"r1 1\": \xEF\xBF\xBDOK");
  sim.set_reply([](const std::string& line) { return line + "\nOK\n"; });
  client->close(1);
}

TEST_F(BoardTest, AnUnpluggedBoardEndsTheCommandWithAnErrorWithoutSpinning) {
  // A reply time-out the unplugging always comes before, however busy the machine.
  RelayBoardTimings patient;
  patient.reply_timeout = 30s;
  auto client = connect(patient);
  sim.set_reply([](const std::string&) { return std::string(); });
  auto command = std::async(std::launch::async, [&] {
    const double cpu = thread_cpu_ms();
    const std::string error = error_of([&] { client->open_all(); });
    return std::make_pair(error, thread_cpu_ms() - cpu);
  });
  ASSERT_TRUE(sim.wait_for_lines(2, 1s));
  sim.peer().hang_up();
  const auto [error, cpu_ms] = command.get();
  EXPECT_EQ(error.rfind("read response: ", 0), 0u) << error;
  EXPECT_LT(cpu_ms, 20.0);
  EXPECT_EQ(error_of([&] { client->open(0); }), "write command: Input/output error");
}
