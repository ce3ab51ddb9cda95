/*
 * Builds the display text of each Bk2831eError kind. Pending input and unparsed replies go through
 * serial_line::quote, with NUL written as a backslash and a zero.
 */
#include "bk2831e/error.hpp"

#include "serial_line/text.hpp"

namespace bk2831e {
namespace {

// The meter's error texts have always written NUL as \0.
std::string quote(std::string_view text) { return serial_line::quote(text, serial_line::NulEscape::Backslash0); }

}  // namespace

Bk2831eError Bk2831eError::io(const std::system_error& error) {
  return {Kind::Io, "serial IO error: " + std::string(error.what())};
}

Bk2831eError Bk2831eError::timeout(std::string_view command, std::string_view pending,
                                   std::chrono::milliseconds line_timeout) {
  // The time-out is written by serial_line::format_duration, the same way as in resync_unanswered.
  return {Kind::Timeout, "SCPI timeout waiting for " + std::string(command) + " after " +
                             serial_line::format_duration(line_timeout) + "; buffer: " + quote(pending)};
}

Bk2831eError Bk2831eError::protocol(std::string_view command, std::string_view message) {
  return {Kind::Protocol, "SCPI protocol error for " + std::string(command) + ": " + std::string(message)};
}

Bk2831eError Bk2831eError::resync_unanswered(std::string_view command, std::string_view pending,
                                             std::chrono::milliseconds line_timeout) {
  // Built through protocol, so the kind is Protocol, not Timeout. The command named is the
  // caller's, not the resync query's.
  return protocol(command, "the meter did not answer the resync within " + serial_line::format_duration(line_timeout) +
                               "; buffer: " + quote(pending));
}

Bk2831eError Bk2831eError::parse(std::string_view context, std::string_view text) {
  return {Kind::Parse, "parse error for " + std::string(context) + ": " + quote(text)};
}

}  // namespace bk2831e
