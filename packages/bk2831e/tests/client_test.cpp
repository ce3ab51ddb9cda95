// The multimeter driver against a simulated meter on a pty.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include <boost/asio/write.hpp>

#include "bk2831e/client.hpp"
#include "bk2831e/error.hpp"
#include "meter_sim.hpp"
#include "serial_line/testing/error_text.hpp"
#include "serial_line/testing/patience.hpp"

using namespace bk2831e;
using namespace std::chrono_literals;
using qm::test::Clock;

namespace {

ScpiTimings fast_timings() {
  ScpiTimings t;
  t.line_timeout = 150ms;
  t.first_retry_pause = 40ms;
  t.second_retry_pause = 60ms;
  t.setting_settle = 20ms;
  t.range_settle = 40ms;
  return t;
}

// For a test whose meter always answers: a slow answer on a loaded machine is still its answer, where a
// time-out and the retry after it would change what the test sees.
ScpiTimings patient_timings() {
  ScpiTimings t = fast_timings();
  t.line_timeout = qm::test::patient_limit;
  return t;
}

template <class F>
std::string error_of(F&& f) {
  return qm::test::error_text<Bk2831eError>(f);
}

using qm::test::thread_cpu_ms;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class MeterTest : public ::testing::Test {
 protected:
  boost::asio::serial_port open_port() {
    boost::asio::serial_port port(io_, sim.path());
    port.set_option(boost::asio::serial_port_base::baud_rate(baud_rate));
    return port;
  }
  std::unique_ptr<Bk2831eClient> connect(ScpiTimings timings = fast_timings()) {
    return Bk2831eClient::connect(open_port(), timings);
  }

  qm::test::MeterSim sim;
  boost::asio::io_context io_;
};

}  // namespace

TEST_F(MeterTest, ConnectSendsALoneLineFeedThenAsksForTheIdentity) {
  auto client = connect();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(sim.peer().received_bytes(), "\n*IDN?\n");
  EXPECT_EQ(sim.line_texts(), std::vector<std::string>{"*IDN?"});
}

// The lone line feed at connection ends whatever the meter holds of an unfinished line, here the bytes
// of a supply probe tried on this port first, so that the identity query is read on a line of its own
// and answered at the first attempt. The meter's answer to that ended line (its echo) comes late, with
// the identity; it must not be taken for the identity, nor shift the next reading.
TEST_F(MeterTest, ConnectEndsALineLeftUnfinished) {
  const std::string probe("\x01\x03\x00\x03\x00\x03\xF5\xCB", 8);
  {
    boost::asio::serial_port other(io_, sim.path());
    boost::asio::write(other, boost::asio::buffer(probe));
  }
  ASSERT_TRUE(sim.peer().wait_until([&] { return sim.peer().received_bytes() == probe; }));
  sim.answer_late(1);
  auto client = connect();
  EXPECT_EQ(sim.line_texts(), (std::vector<std::string>{probe, "*IDN?"}));
  EXPECT_DOUBLE_EQ(client->fetch(), 0.0012345);
  EXPECT_EQ(sim.line_texts(), (std::vector<std::string>{probe, "*IDN?", ":FETC?"}));
}

TEST_F(MeterTest, ConnectFailures) {
  sim.set_reply([](const std::string& line) { return line + "\r\n\r\n"; });
  EXPECT_EQ(error_of([&] { connect(); }), "SCPI protocol error for *IDN?: empty identity response");

  sim.set_reply([](const std::string&) { return std::string(); });
  const std::size_t before = sim.lines().size();
  const auto start = Clock::now();
  EXPECT_EQ(error_of([&] { connect(); }), "SCPI timeout waiting for *IDN? after 150ms; buffer: \"\"");
  // Three attempts, each waiting out the line time-out, with both retry pauses between them.
  EXPECT_GE(ms_between(start, Clock::now()), 3 * 150 + 40 + 60);
  EXPECT_EQ(sim.lines().size() - before, 3u);
}

TEST_F(MeterTest, FetchReadings) {
  struct Case {
    const char* reply;  // what the meter sends after the command line
    bool echo;
    double expected;  // NaN: not finite
  };
  auto client = connect();
  for (const auto& c : std::vector<Case>{{"+1.234500E-03", true, 0.0012345},
                                         {"+1.234500E-03", false, 0.0012345},
                                         {"-2.5E+00", true, -2.5},
                                         {"NaN", true, NAN},
                                         {"-inf", true, NAN}}) {
    sim.set_reply([c](const std::string& line) { return (c.echo ? line + "\r\n" : "") + c.reply + "\r\n"; });
    const double v = client->fetch();
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(std::isfinite(v)) << c.reply;
    } else {
      EXPECT_DOUBLE_EQ(v, c.expected) << c.reply;
    }
  }
}

TEST_F(MeterTest, UnderflowIsFetchedAgainUpToThreeTimes) {
  auto client = connect();
  int fetches = 0;
  sim.set_reply([&fetches](const std::string& line) {
    ++fetches;
    const char* reply = fetches == 1   ? "ftoa error: number too small"
                        : fetches == 2 ? "FTOA ERROR: NUMBER TOO SMALL"
                                       : "+3.0";
    return line + "\r\n" + reply + "\r\n";
  });
  const auto start = Clock::now();
  EXPECT_DOUBLE_EQ(client->fetch(), 3.0);
  EXPECT_GE(ms_between(start, Clock::now()), 200);

  sim.set_reply([](const std::string& line) { return line + "\r\nftoa error: number too small\r\n"; });
  EXPECT_EQ(error_of([&] { client->fetch(); }), "parse error for fetch: \"ftoa error: number too small\"");
  EXPECT_EQ(sim.line_texts().size(), 1u + 3u + 3u);
}

TEST_F(MeterTest, GarbledEchoesAreRetriedThenReported) {
  auto client = connect();
  sim.set_reply([](const std::string&) { return std::string(":FE\r\n"); });
  EXPECT_EQ(error_of([&] { client->fetch(); }), "SCPI protocol error for :FETC?: partial echo on attempt 2: \":FE\"");
  EXPECT_EQ(sim.line_texts().size(), 4u);

  int count = 0;
  sim.set_reply([&](const std::string& line) {
    if (line != ":FETC?") return sim.behave(line);  // the identity query that brings the line back in step
    return ++count == 1 ? std::string("\r\n") : line + "\r\n+7\r\n";
  });
  EXPECT_DOUBLE_EQ(client->fetch(), 7.0);
}

// The meter answers a query late, after the driver gave up on the attempt: that answer must not be
// taken for the reply to the retried query.
TEST_F(MeterTest, ALateReplyIsNotTakenAsTheAnswerToTheRetry) {
  ScpiTimings t = fast_timings();
  // A long pause, so that the late line lands after the first drain and before the retry even on a
  // busy machine.
  t.first_retry_pause = 1500ms;
  auto client = connect(t);
  int count = 0;
  sim.set_reply(
      [&count](const std::string& line) { return ++count == 1 ? std::string(":FE\r\n") : line + "\r\n+1.0\r\n"; });
  auto fetch = std::async(std::launch::async, [&] { return client->fetch(); });
  ASSERT_TRUE(sim.wait_for_lines(2));
  std::this_thread::sleep_for(200ms);  // after the first drain, during the retry pause
  sim.peer().write("+9.0\r\n");
  EXPECT_DOUBLE_EQ(fetch.get(), 1.0);
  EXPECT_DOUBLE_EQ(client->fetch(), 1.0);
}

// A setting whose echo came too late leaves that echo behind; the next readings must still be their own.
TEST_F(MeterTest, ALateEchoAfterAFailedSettingDoesNotShiftLaterReadings) {
  auto client = connect();
  sim.set_reply([](const std::string&) { return std::string(); });
  EXPECT_EQ(error_of([&] { client->current_dc.set_range(0.2); }),
            "SCPI timeout waiting for :CURR:DC:RANG 0.2 after 150ms; buffer: \"\"");
  sim.peer().write(":CURR:DC:RANG 0.2\r\n");
  std::this_thread::sleep_for(20ms);
  int count = 0;
  sim.set_reply([&](const std::string& line) {
    if (line != ":FETC?") return sim.behave(line);
    return line + "\r\n+" + std::to_string(++count) + ".5\r\n";
  });
  EXPECT_DOUBLE_EQ(client->fetch(), 1.5);
  EXPECT_DOUBLE_EQ(client->fetch(), 2.5);
}

// The meter falls behind and its answers come late, together with the next line the driver sends.
// Whatever the exchange that met them, later readings must be the meter's latest ones, never the
// answer to an earlier request.
TEST_F(MeterTest, LateAnswersNeverShiftLaterReadings) {
  struct Case {
    const char* name;
    std::size_t late;  // lines the meter answers late
    std::function<std::string(Bk2831eClient&)> operation;
    std::string outcome;
    std::vector<std::string> next_fetches;
  };
  auto reading = [](Bk2831eClient& c) { return std::to_string(static_cast<int>(c.fetch())); };
  const std::vector<Case> cases = {
      {"the first attempt's answer comes with the retry", 1, reading, "1", {"3", "4"}},
      {"the answers to all three attempts come with the next command",
       3,
       reading,
       "SCPI timeout waiting for :FETC? after 150ms; buffer: \"\"",
       {"4", "5"}},
      {"a setting's echo comes with the next command",
       1,
       [](Bk2831eClient& c) {
         c.current_dc.set_range(0.2);
         return std::string("done");
       },
       "SCPI timeout waiting for :CURR:DC:RANG 0.2 after 150ms; buffer: \"\"",
       {"1", "2"}},
  };
  int readings = 0;
  for (const auto& c : cases) {
    readings = 0;
    sim.set_reply([&](const std::string& line) {
      return line == ":FETC?" ? line + "\r\n+" + std::to_string(++readings) + "\r\n" : sim.behave(line);
    });
    auto client = connect();
    auto outcome = [&](const std::function<std::string(Bk2831eClient&)>& operation) {
      try {
        return operation(*client);
      } catch (const Bk2831eError& e) {
        return std::string(e.what());
      }
    };
    sim.answer_late(c.late);
    EXPECT_EQ(outcome(c.operation), c.outcome) << c.name;
    std::vector<std::string> next;
    for (std::size_t i = 0; i < c.next_fetches.size(); ++i) next.push_back(outcome(reading));
    EXPECT_EQ(next, c.next_fetches) << c.name;
  }
}

// After a failed exchange the next command first brings the line back in step with the identity query.
// When the meter stays silent for that too, the error names the command the caller asked for, and says
// that it was the resync that went unanswered. The meter's answers come well within the line time-out;
// only its silence waits the time-out out.
TEST_F(MeterTest, AnUnansweredResyncNamesTheCommandAskedFor) {
  struct Case {
    const char* name;
    std::function<void(Bk2831eClient&)> operation;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a query", [](Bk2831eClient& c) { c.fetch(); },
       "SCPI protocol error for :FETC?: the meter did not answer the resync within 2s; buffer: \"\""},
      {"a setting", [](Bk2831eClient& c) { c.display.set_display_enabled(false); },
       "SCPI protocol error for :DISP:ENAB OFF: the meter did not answer the resync within 2s; buffer: \"\""},
  };
  ScpiTimings timings = fast_timings();
  timings.line_timeout = ScpiTimings{}.line_timeout;
  for (const auto& c : cases) {
    sim.set_reply([this](const std::string& line) { return sim.behave(line); });
    auto client = connect(timings);
    // Three garbled echoes: the fetch fails and the line is out of step.
    sim.set_reply([](const std::string&) { return std::string(":FE\r\n"); });
    EXPECT_THROW(client->fetch(), Bk2831eError) << c.name;
    sim.set_reply([](const std::string&) { return std::string(); });
    const std::size_t before = sim.line_texts().size();
    EXPECT_EQ(error_of([&] { c.operation(*client); }), c.error) << c.name;
    // Only the resync went out: the command itself is not sent to a meter that is out of step.
    const std::vector<std::string> lines = sim.line_texts();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              std::vector<std::string>{"*IDN?"})
        << c.name;
  }
}

TEST_F(MeterTest, ALineDeliveredWithAnEarlierOneIsReadByTheNextCommand) {
  auto client = connect(patient_timings());
  sim.set_reply([](const std::string& line) { return line + "\r\n+1\r\n+2\r\n"; });
  EXPECT_DOUBLE_EQ(client->fetch(), 1.0);
  sim.set_reply([](const std::string&) { return std::string(); });
  EXPECT_DOUBLE_EQ(client->fetch(), 2.0);
}

TEST_F(MeterTest, SetFunctionWritesOnlyWhenTheFunctionDiffers) {
  auto client = connect();
  client->set_function(MeasurementFunction::VoltageDc);
  EXPECT_EQ(sim.line_texts(), (std::vector<std::string>{"*IDN?", ":FUNC?"}));
  client->set_function(MeasurementFunction::Resistance);
  EXPECT_EQ(sim.line_texts(), (std::vector<std::string>{"*IDN?", ":FUNC?", ":FUNC?", ":FUNC RES"}));
  EXPECT_EQ(sim.function(), "RES");

  sim.set_reply([](const std::string& line) { return line + "\r\nOHMS\r\n"; });
  EXPECT_EQ(error_of([&] { client->set_function(MeasurementFunction::VoltageDc); }),
            "parse error for measurement function: \"OHMS\"");
}

TEST_F(MeterTest, SettingsOnTheWireAndTheirPauses) {
  auto client = connect(ScpiTimings{});  // the meter's own pauses
  client->voltage_dc.set_nplc(*parse_range_value("def"));
  client->voltage_dc.set_nplc(*parse_range_value("10"));
  client->current_dc.set_nplc(*parse_range_value("0.02"));
  client->voltage_dc.set_auto_range(true);
  client->current_dc.set_auto_range(false);
  client->current_dc.set_range(0.2);
  client->display.set_display_enabled(false);
  client->fetch();
  client->display.set_display_enabled(true);
  const auto lines = sim.lines();
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"*IDN?", ":VOLT:DC:NPLC DEFault", ":VOLT:DC:NPLC 10", ":CURR:DC:NPLC 0.02",
                                             ":VOLT:DC:RANG:AUTO ON", ":CURR:DC:RANG:AUTO OFF", ":CURR:DC:RANG 0.2",
                                             ":DISP:ENAB OFF", ":FETC?", ":DISP:ENAB ON"}));
  // Pauses are measured from the meter's answer to the next command; the answer leaves at once.
  auto gap = [&](std::size_t i) { return ms_between(lines[i - 1].at, lines[i].at); };
  EXPECT_GE(gap(1), 5);
  for (std::size_t i = 2; i <= 6; ++i) EXPECT_GE(gap(i), 299) << texts[i];
  EXPECT_GE(gap(7), 1499);  // after the range change
  EXPECT_GE(gap(8), 299);
  EXPECT_GE(gap(9), 5);

  // After a query only the query's pause applies: with settings an hour apart, a setting right after
  // a fetch would otherwise not be written in this test's lifetime.
  client.reset();
  ScpiTimings slow_settings = fast_timings();
  slow_settings.setting_settle = 1h;
  slow_settings.range_settle = 1h;
  client = connect(slow_settings);
  client->fetch();
  client->display.set_display_enabled(true);
  EXPECT_EQ(sim.line_texts().back(), ":DISP:ENAB ON");
}

TEST_F(MeterTest, ASettingWithoutEchoTimesOut) {
  auto client = connect();
  sim.set_reply([](const std::string&) { return std::string("PARTIAL"); });
  EXPECT_EQ(error_of([&] { client->display.set_display_enabled(true); }),
            "SCPI timeout waiting for :DISP:ENAB ON after 150ms; buffer: \"PARTIAL\"");
}

TEST_F(MeterTest, InvalidUtf8BecomesReplacementCharacters) {
  auto client = connect();
  sim.set_reply([](const std::string&) { return std::string("\xFF\x01"); });
  EXPECT_EQ(error_of([&] { client->fetch(); }),
            "SCPI timeout waiting for :FETC? after 150ms; buffer: \"\xEF\xBF\xBD\\u{1}\"");

  // A character split across two reads is replaced, not joined.
  sim.set_reply([this](const std::string& line) {
    sim.peer().write_later(0ms, line + "\r\n\xC3");
    sim.peer().write_later(20ms, "\xA9\r\n");
    return std::string();
  });
  EXPECT_EQ(error_of([&] { client->fetch(); }), "parse error for fetch: \"\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST_F(MeterTest, AnUnpluggedMeterEndsTheCommandWithAnErrorWithoutSpinning) {
  auto client = connect();
  sim.set_reply([](const std::string&) { return std::string(); });
  auto fetch = std::async(std::launch::async, [&] {
    const double cpu = thread_cpu_ms();
    const std::string error = error_of([&] { client->fetch(); });
    return std::make_pair(error, thread_cpu_ms() - cpu);
  });
  ASSERT_TRUE(sim.wait_for_lines(2));
  sim.peer().hang_up();
  const auto [error, cpu_ms] = fetch.get();
  EXPECT_EQ(error, "SCPI protocol error for :FETC?: write failed on attempt 1: serial IO error: Input/output error");
  EXPECT_LT(cpu_ms, 50.0);
  EXPECT_EQ(error_of([&] { client->fetch(); }).rfind("SCPI protocol error for :FETC?: write failed on attempt 0", 0),
            0u);
}
