// The relay-board driver against a simulated board on a pty.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "board_sim.hpp"
#include "relay_board/client.hpp"
#include "relay_board/error.hpp"
#include "serial_line/testing/error_text.hpp"
#include "serial_line/testing/patience.hpp"

using namespace relay_board;
using namespace std::chrono_literals;
using qm::test::Clock;

namespace {

template <class F>
std::string error_of(F&& f) {
  return qm::test::error_text<RelayBoardError>(f);
}

using qm::test::thread_cpu_ms;

// Where the simulated board answers, the driver waits as long as a test may take, so a busy machine
// never turns an answer into a time-out. A test whose time-out must fire switches to the board's own
// time-outs (`RelayBoardTimings{}`) for the exchanges where the simulator stays silent.
RelayBoardTimings patient() {
  RelayBoardTimings t;
  t.reply_timeout = qm::test::patient_limit;
  return t;
}

class BoardTest : public ::testing::Test {
 protected:
  std::unique_ptr<RelayBoardClient> connect(RelayBoardTimings timings = patient()) {
    boost::asio::serial_port port(io_, sim.path());
    port.set_option(boost::asio::serial_port_base::baud_rate(baud_rate));
    return RelayBoardClient::connect(std::move(port), timings);
  }

  qm::test::BoardSim sim;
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
  // The board's reply is on the line before the command goes out, so the driver meets all of it at
  // once however busy the machine, and then silence: each case has a client of its own, since after a
  // time-out the next command first discards what is pending.
  struct Case {
    const char* name;
    std::string reply;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"silent", "", "timeout after 200ms while waiting for response to \"r3 1\"; partial buffer: \"\""},
           {"echo only", "r3 1\r\n",
            "timeout after 200ms while waiting for response to \"r3 1\"; partial buffer: \"\""},
           {"O then silence", "r3 1\r\nO",
            "timeout after 200ms while waiting for response to \"r3 1\"; partial buffer: \"O\""},
           {"control bytes", std::string("r3 1\r\n\t\x01", 8),
            "timeout after 200ms while waiting for response to \"r3 1\"; partial buffer: \"\\t\\u{1}\""},
       }) {
    sim.set_reply([this](const std::string& line) { return sim.behave(line); });
    auto client = connect();
    const RelayBoardTimings t;
    client->set_timings(t);
    sim.set_reply([](const std::string&) { return std::string(); });
    sim.peer().write(c.reply);
    const auto start = Clock::now();
    EXPECT_EQ(error_of([&] { client->close(3); }), c.error) << c.name;
    EXPECT_GE(Clock::now() - start, t.reply_timeout) << c.name;
  }
}

TEST_F(BoardTest, TheAnswerHasItsOwnDeadlineAfterTheEcho) {
  // The echo comes a tenth of a time-out after the command, with the start of an answer that never ends.
  // The answer's wait begins at the echo, so the time-out comes a whole time-out after the echo, later
  // than one deadline for the whole exchange would end it. The partial answer in the error shows that
  // the echo was read; a busy machine that delays the echo past its own deadline (the error then holds
  // no partial answer) only makes the test stage it again.
  RelayBoardTimings t;
  t.reply_timeout = 2s;
  auto client = connect();
  client->set_timings(t);
  sim.set_reply([this, t](const std::string& line) {
    sim.peer().write_later(t.reply_timeout / 10, line + "\r\nO");
    return std::string();
  });
  const std::string answer_timed_out = "timeout after 2s while waiting for response to \"r1 1\"; partial buffer: \"O\"";
  const auto give_up = Clock::now() + qm::test::patient_limit;
  std::string error;
  while (error != answer_timed_out && Clock::now() < give_up) {
    const std::size_t writes = sim.peer().sent().size();
    error = error_of([&] { client->close(1); });
    const auto ended = Clock::now();
    ASSERT_TRUE(qm::test::eventually([&] { return sim.peer().sent().size() > writes; }));
    if (error == answer_timed_out) {
      EXPECT_GE(ended - sim.peer().sent().back().at, t.reply_timeout);
    }
  }
  EXPECT_EQ(error, answer_timed_out);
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
  client->set_timings({});
  // The answer comes only once the driver has given up on it.
  std::promise<void> timed_out;
  sim.set_reply([this, go = timed_out.get_future().share()](const std::string& line) {
    sim.peer().write_later(0ms, line + "\r\n");
    sim.peer().write_when(go, 0ms, "OK\r\n");
    return std::string();
  });
  EXPECT_EQ(error_of([&] { client->close(5); }),
            "timeout after 200ms while waiting for response to \"r5 1\"; partial buffer: \"\"");
  timed_out.set_value();
  ASSERT_TRUE(qm::test::eventually([&] {
    const auto sent = sim.peer().sent();
    return !sent.empty() && sent.back().bytes == "OK\r\n";
  }));
  client->set_timings(patient());
  sim.set_reply([this](const std::string& line) { return sim.behave(line); });
  for (unsigned relay = 0; relay < 5; ++relay) EXPECT_EQ(error_of([&] { client->open(relay); }), "no error");
  client->open_all();
}

TEST_F(BoardTest, OpenAllStopsAtTheFirstFailure) {
  // A refusal of relay 12 after twelve answered commands, and a silence at the first relay, the only
  // place a silence can be staged with the board's own time-out while every answer before it counts.
  struct Case {
    const char* name;
    std::string failing;
    bool silent;
    std::string error;
  };
  for (const Case& c : {Case{"refused", "r12 0", false, "unexpected response to \"r12 0\": ERR"},
                        Case{"silent", "r0 0", true,
                             "timeout after 200ms while waiting for response to \"r0 0\"; partial buffer: \"\""}}) {
    SCOPED_TRACE(c.name);
    sim.set_reply([this](const std::string& line) { return sim.behave(line); });
    auto client = connect();
    if (c.silent) client->set_timings({});
    const std::size_t before = sim.line_texts().size();
    sim.set_reply([this, c](const std::string& line) {
      if (line != c.failing) return sim.behave(line);
      return c.silent ? std::string() : line + "\r\nERR\r\n";
    });
    EXPECT_EQ(error_of([&] { client->open_all(); }), c.error);
    const int failing = std::stoi(c.failing.substr(1));
    // A time-out can end the command before the simulator has even read the line.
    ASSERT_TRUE(sim.wait_for_lines(before + static_cast<std::size_t>(failing) + 1));
    const auto lines = sim.line_texts();
    ASSERT_EQ(lines.size(), before + static_cast<std::size_t>(failing) + 1);
    for (int i = 0; i <= failing; ++i)
      EXPECT_EQ(lines[before + static_cast<std::size_t>(i)], "r" + std::to_string(i) + " 0");

    client->set_timings(patient());
    sim.set_reply([this](const std::string& line) { return sim.behave(line); });
    client->open_all();
    EXPECT_EQ(sim.line_texts().size(), lines.size() + 50u);
  }
}

TEST_F(BoardTest, LineEndingsAndInvalidUtf8) {
  auto client = connect();
  sim.set_reply([](const std::string& line) { return line + "\n\xFFOK\n"; });
  EXPECT_EQ(error_of([&] { client->close(1); }), "unexpected response to \"r1 1\": \xEF\xBF\xBDOK");
  sim.set_reply([](const std::string& line) { return line + "\nOK\n"; });
  client->close(1);
}

TEST_F(BoardTest, AnUnpluggedBoardEndsTheCommandWithAnErrorWithoutSpinning) {
  // The patient reply time-out: the unplugging always comes before it, however busy the machine.
  auto client = connect();
  sim.set_reply([](const std::string&) { return std::string(); });
  auto command = std::async(std::launch::async, [&] {
    const double cpu = thread_cpu_ms();
    const std::string error = error_of([&] { client->open_all(); });
    return std::make_pair(error, thread_cpu_ms() - cpu);
  });
  ASSERT_TRUE(sim.wait_for_lines(2));
  sim.peer().hang_up();
  const auto [error, cpu_ms] = command.get();
  EXPECT_EQ(error.rfind("read response: ", 0), 0u) << error;
  EXPECT_LT(cpu_ms, 20.0);
  EXPECT_EQ(error_of([&] { client->open(0); }), "write command: Input/output error");
}
