#pragma once
// The multimeter driver's error: one kind per failure, each with its one display text (what()).
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace bk2831e {

class Bk2831eError : public std::runtime_error {
 public:
  enum class Kind { Io, Timeout, Protocol, Parse };

  // "serial IO error: <system error>"
  static Bk2831eError io(const std::system_error& error);
  // "SCPI timeout waiting for <command> after <time-out>; buffer: <pending, quoted>"
  static Bk2831eError timeout(std::string_view command, std::string_view pending,
                              std::chrono::milliseconds line_timeout);
  // "SCPI protocol error for <command>: <message>"
  static Bk2831eError protocol(std::string_view command, std::string_view message);
  // A Protocol error: "SCPI protocol error for <command>: the meter did not answer the resync within
  // <time-out>; buffer: <pending, quoted>". The command is the one asked for, not the resync's own.
  static Bk2831eError resync_unanswered(std::string_view command, std::string_view pending,
                                        std::chrono::milliseconds line_timeout);
  // "parse error for <context>: <text, quoted>"
  static Bk2831eError parse(std::string_view context, std::string_view text);

  Kind kind() const { return kind_; }

 private:
  Bk2831eError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

}  // namespace bk2831e
