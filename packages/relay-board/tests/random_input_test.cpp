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
  static const std::vector<std::string> pieces = {
      "OK", "ok", " ", "\r", "\n", "\r\n", "r1 1", "ERR", "O", "K", "\xFF", "\xC3", "\xA9", "\t", std::string(1, '\0')};
  std::uniform_int_distribution<std::size_t> count(0, 8);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string s;
  for (std::size_t n = count(rng); n > 0; --n) s += pieces[pick(rng)];
  return s;
}

}  // namespace

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Whatever the board sends, the decoded text is valid UTF-8 (decoding it again changes nothing), the
// quoted form in an error text holds no raw control character or bare quote, and trimming only cuts
// blanks off the ends.
TEST(RandomInput, LineHandlingKeepsItsPromises) {
  std::mt19937 rng(115200);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(rng);
    std::string decoded;
    serial_line::append_utf8_lossy(decoded, bytes_of(text));
    std::string again;
    serial_line::append_utf8_lossy(again, bytes_of(decoded));
    ASSERT_EQ(again, decoded) << serial_line::quote(text);

    const std::string quoted = serial_line::quote(decoded);
    ASSERT_GE(quoted.size(), 2u);
    ASSERT_EQ(quoted.front(), '"');
    ASSERT_EQ(quoted.back(), '"');
    for (std::size_t k = 1; k + 1 < quoted.size(); ++k) {
      const auto c = static_cast<unsigned char>(quoted[k]);
      ASSERT_FALSE(c < 0x20 || c == 0x7f) << quoted;
      if (quoted[k] == '\\') {
        ++k;  // the escaped character
      } else {
        ASSERT_NE(quoted[k], '"') << quoted;
      }
    }

    const std::string_view trimmed = serial_line::trim(decoded);
    if (!trimmed.empty()) {
      ASSERT_FALSE(is_blank(trimmed.front()) || is_blank(trimmed.back())) << quoted;
    }
    const auto at = static_cast<std::size_t>(trimmed.empty() ? 0 : trimmed.data() - decoded.data());
    for (std::size_t k = 0; k < decoded.size(); ++k) {
      if (k < at || k >= at + trimmed.size()) {
        ASSERT_TRUE(is_blank(decoded[k])) << quoted;
      }
    }
  }
}

TEST(RandomInput, ACommandSucceedsOnlyAfterAnOkAnswer) {
  qm::test::BoardSim sim;
  boost::asio::io_context io;
  // The identity is answered however long the simulator takes; the random replies then meet a short
  // time-out, and each is on the line before the next command, which discards what is left of it.
  RelayBoardTimings patient;
  patient.reply_timeout = qm::test::patient_limit;
  auto client = RelayBoardClient::connect(boost::asio::serial_port(io, sim.path()), patient);
  RelayBoardTimings t;
  t.reply_timeout = 60ms;
  client->set_timings(t);
  std::mt19937 rng(50);
  for (int i = 0; i < 40; ++i) {
    const std::string reply = random_text(rng);
    sim.set_reply([reply](const std::string&) { return reply; });
    const std::size_t lines = sim.lines().size();
    const std::size_t writes = sim.peer().sent().size();
    try {
      client->close(1);
      EXPECT_NE(reply.find("OK"), std::string::npos) << serial_line::quote(reply);
    } catch (const RelayBoardError& e) {
      EXPECT_TRUE(e.kind() == RelayBoardError::Kind::Timeout || e.kind() == RelayBoardError::Kind::UnexpectedResponse);
    }
    ASSERT_TRUE(qm::test::eventually(
        [&] { return sim.lines().size() > lines && (reply.empty() || sim.peer().sent().size() > writes); }));
  }
}
