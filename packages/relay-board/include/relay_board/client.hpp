#pragma once
// A connected relay board: command lines that the board echoes and then answers.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/serial_port.hpp>

#include "serial_line/exclusive_use.hpp"

namespace relay_board {

inline constexpr unsigned baud_rate = 115200;
inline constexpr unsigned highest_relay = 49;
inline constexpr std::string_view identity_prefix = "QM4200-RELAY-CONTROLLER";

struct RelayBoardTimings {
  std::chrono::milliseconds reply_timeout{200};  // per line
  std::chrono::milliseconds resync_quiet{10};    // see RelayBoardClient::relay_transact
  std::chrono::milliseconds write_timeout{3000};
};

class RelayBoardClient {
 public:
  // Sends "id" and checks the identity line. Nothing is purged. Throws RelayBoardError.
  static std::unique_ptr<RelayBoardClient> connect(boost::asio::serial_port port, RelayBoardTimings timings = {});

  // Writes the command line and consumes its echo, whatever it says.
  void relay_write_command(std::string_view command);
  // Writes the command and requires the answer "OK". After a failed exchange the board may still send
  // the rest of it; the next exchange first discards what is pending, so one lost answer cannot shift
  // every later command by a line.
  void relay_transact(std::string_view command);
  // The next line, without its LF and one CR before it; `command` only names it in a time-out.
  std::string relay_read_line(std::string_view command);

  void open(unsigned relay);
  void close(unsigned relay);
  void set(unsigned relay, bool closed);
  // Opens relays 0 to 49 in order, stopping at the first failure.
  void open_all();

  // The time-outs of the exchanges from now on.
  void set_timings(RelayBoardTimings timings) { timings_ = timings; }

 private:
  RelayBoardClient(boost::asio::serial_port port, RelayBoardTimings timings);
  void discard_stale_input();

  boost::asio::serial_port port_;
  serial_line::ExclusiveUse exclusive_use_{port_};  // after the port: ended before it closes
  RelayBoardTimings timings_;
  std::string pending_;
  bool out_of_step_ = false;
};

}  // namespace relay_board
