/*
 * Builds each RelayBoardError from a Kind and a message text; the text is assembled here, with
 * commands and partial replies passed through serial_line::quote and the time-out through
 * format_duration. For example, a 200 ms time-out on "r3 1" with nothing received reads: timeout
 * after 200ms while waiting for response to "r3 1"; partial buffer: "".
 */
#include "relay_board/error.hpp"

#include "serial_line/text.hpp"

namespace relay_board {

RelayBoardError RelayBoardError::io(std::string_view context, const std::system_error& error) {
  // The context comes first and the system error's own text follows, e.g. "write command:
  // Input/output error" for EIO.
  return {Kind::Io, std::string(context) + ": " + error.what()};
}

RelayBoardError RelayBoardError::timeout(std::string_view command, std::string_view partial,
                                         std::chrono::milliseconds reply_timeout) {
  return {Kind::Timeout, "timeout after " + serial_line::format_duration(reply_timeout) +
                             " while waiting for response to " + serial_line::quote(command) +
                             "; partial buffer: " + serial_line::quote(partial)};
}

RelayBoardError RelayBoardError::relay_index_out_of_range(unsigned highest, unsigned relay) {
  // The range is given as 0 to highest, so highest 49 and relay 50 read "relay index must be 0-49,
  // got 50".
  return {Kind::RelayIndexOutOfRange,
          "relay index must be 0-" + std::to_string(highest) + ", got " + std::to_string(relay)};
}

RelayBoardError RelayBoardError::unexpected_identity(std::string_view line) {
  return {Kind::UnexpectedIdentity, "unexpected identity response: " + std::string(line)};
}

RelayBoardError RelayBoardError::unexpected_response(std::string_view command, std::string_view answer) {
  return {Kind::UnexpectedResponse,
          "unexpected response to " + serial_line::quote(command) + ": " + std::string(answer)};
}

}  // namespace relay_board
