// Bounded random input: the reply parsers and the whole dialogue never crash, never hang, and a
// reading is only ever reported when the meter sent it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bk2831e/client.hpp"
#include "bk2831e/error.hpp"
#include "bk2831e/parsing.hpp"
#include "meter_sim.hpp"
#include "serial_line/text.hpp"

using namespace bk2831e;
using namespace std::chrono_literals;

namespace {

// Bytes drawn mostly from the characters that matter to the parsers.
std::string random_text(std::mt19937& rng, std::size_t max_length) {
  // The alphabet holds digits, both signs, the point, exponent letters, the letters of inf and nan
  // in both cases, whitespace, a quote, colon, question mark, comma and x, so most drawn texts get
  // past a parser's first character.
  static const std::string alphabet = "0123456789+-.eEiInNfFaA \t\r\n\":?,xX";
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  // When pick gives 0, which happens one time in four, the character is any byte 0-255 instead,
  // which may be a NUL or invalid UTF-8.
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  // The length is uniform over 0..max_length, so the empty string is drawn too.
  std::string s(length(rng), '\0');
  for (char& c : s) c = pick(rng) == 0 ? static_cast<char>(byte(rng)) : alphabet[letter(rng)];
  return s;
}

// Treats s as valid UTF-8 when appending it through append_utf8_lossy gives back exactly the same
// bytes.
bool valid_utf8(const std::string& s) {
  std::string again;
  serial_line::append_utf8_lossy(again, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  return again == s;
}

}  // namespace

TEST(RandomInput, ParsersNeverCrash) {
  // A fixed seed draws the same 20000 cases on every run, so a failing text can be reproduced.
  std::mt19937 rng(2831);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(rng, 24);
    const std::string other = random_text(rng, 8);
    (void)classify_echo(other, text);
    (void)parse_function_reply(text);
    (void)is_ftoa_underflow_reply(text);
    // Round trip: a numeric range value printed by text() must parse again, to the same number
    // unless it is NaN, because NaN never compares equal to itself.
    if (auto v = parse_range_value(text); v && v->kind == RangeValue::Kind::Number) {
      auto again = parse_range_value(v->text());
      ASSERT_TRUE(again) << text;
      if (!std::isnan(v->number)) {
        EXPECT_EQ(again->number, v->number) << text;
      }
    }
    // parse_scpi_number may reject the text, but only with a Parse error; any other kind, or any
    // other exception type, fails the test.
    try {
      (void)parse_scpi_number("fetch", text);
    } catch (const Bk2831eError& e) {
      EXPECT_EQ(e.kind(), Bk2831eError::Kind::Parse);
    }
    // Lossy decoding of arbitrary bytes must always give valid UTF-8, and quote must accept the
    // result.
    std::string decoded;
    serial_line::append_utf8_lossy(decoded, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(valid_utf8(decoded));
    (void)serial_line::quote(decoded);
  }
}

TEST(RandomInput, AnyReplyEndsInAReadingItSentOrADriverError) {
  qm::test::MeterSim sim;
  boost::asio::io_context io;
  boost::asio::serial_port port(io, sim.path());
  // Short time-outs and retry pauses keep the 25 rounds quick when a reply never completes a line.
  ScpiTimings t;
  t.line_timeout = 60ms;
  t.first_retry_pause = 5ms;
  t.second_retry_pause = 5ms;
  auto client = Bk2831eClient::connect(std::move(port), t);

  std::mt19937 rng(38400);
  for (int i = 0; i < 25; ++i) {
    std::string reply = random_text(rng, 40);
    // Rounds 0, 4, 8 and so on start the reply with the echoed query and CRLF, as an echoing meter
    // would send.
    if (i % 4 == 0) reply = ":FETC?\r\n" + reply;
    sim.set_reply([reply](const std::string&) { return reply; });
    try {
      const double v = client->fetch();
      // Every reading must be the text of a line the meter sent (or left pending earlier).
      bool sent = false;
      std::string all;
      // Every chunk sent during the whole test is joined, not only this round's, because a line
      // left pending in an earlier round may be the one read now.
      for (const auto& chunk : sim.peer().sent()) all += chunk.bytes;
      std::string decoded;
      serial_line::append_utf8_lossy(decoded, {reinterpret_cast<const std::uint8_t*>(all.data()), all.size()});
      std::size_t from = 0;
      // Splits on LF; the text after the last LF is checked as well, even when it is empty.
      while (from <= decoded.size()) {
        auto lf = decoded.find('\n', from);
        std::string line(
            serial_line::trim(decoded.substr(from, lf == std::string::npos ? std::string::npos : lf - from)));
        // NaN is matched against NaN separately because NaN == NaN is false.
        if (auto n = parse_decimal_number(line); n && (*n == v || (std::isnan(*n) && std::isnan(v)))) sent = true;
        if (lf == std::string::npos) break;
        from = lf + 1;
      }
      EXPECT_TRUE(sent) << "reading " << v << " after reply " << serial_line::quote(reply);
    } catch (const Bk2831eError&) {
    }
  }
}
