#pragma once
// The relay-board driver's error: one kind per failure, each with its one display text (what()).
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace relay_board {

class RelayBoardError : public std::runtime_error {
 public:
  enum class Kind { Io, Timeout, RelayIndexOutOfRange, UnexpectedIdentity, UnexpectedResponse };

  // context: "open serial port", "write command", "read response"
  static RelayBoardError io(std::string_view context, const std::system_error& error);
  static RelayBoardError timeout(std::string_view command, std::string_view partial,
                                 std::chrono::milliseconds reply_timeout);
  static RelayBoardError relay_index_out_of_range(unsigned highest, unsigned relay);
  static RelayBoardError unexpected_identity(std::string_view line);
  static RelayBoardError unexpected_response(std::string_view command, std::string_view answer);

  Kind kind() const { return kind_; }

 private:
  RelayBoardError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

}  // namespace relay_board
