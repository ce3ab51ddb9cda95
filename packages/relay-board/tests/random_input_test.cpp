// Bounded random input: whatever the board sends, a command ends in success only after a real "OK"
// answer, otherwise in a driver error, within its two line deadlines.
#include <gtest/gtest.h>

#include <random>

#include "board_sim.hpp"
#include "relay_board/client.hpp"
#include "relay_board/error.hpp"
#include "serial_line/text.hpp"

using namespace relay_board;
using namespace std::chrono_literals;

namespace {

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"OK", "ok", " ", "\r", "\n", "\r\n", "r1 1", "ERR", "O", "K",
                                                  "\xFF", "\xC3", "\xA9", "\t", std::string(1, '\0')};
  std::uniform_int_distribution<std::size_t> count(0, 8);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string s;
  for (std::size_t n = count(rng); n > 0; --n) s += pieces[pick(rng)];
  return s;
}

}  // namespace

TEST(RandomInput, LineHandlingNeverCrashes) {
  std::mt19937 rng(115200);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(rng);
    std::string decoded;
    serial_line::append_utf8_lossy(decoded, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    (void)serial_line::quote(decoded);
    (void)serial_line::trim(decoded);
  }
}

TEST(RandomInput, ACommandSucceedsOnlyAfterAnOkAnswer) {
  qm_test::BoardSim sim;
  boost::asio::io_context io;
  RelayBoardTimings t;
  t.reply_timeout = 60ms;
  auto client = RelayBoardClient::connect(boost::asio::serial_port(io, sim.path()), t);
  std::mt19937 rng(50);
  for (int i = 0; i < 40; ++i) {
    const std::string reply = random_text(rng);
    sim.set_reply([reply](const std::string&) { return reply; });
    const auto start = std::chrono::steady_clock::now();
    try {
      client->close(1);
      EXPECT_NE(reply.find("OK"), std::string::npos) << serial_line::quote(reply);
    } catch (const RelayBoardError& e) {
      EXPECT_TRUE(e.kind() == RelayBoardError::Kind::Timeout || e.kind() == RelayBoardError::Kind::UnexpectedResponse);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  }
}
