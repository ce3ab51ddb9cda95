#include "bk2831e/error.hpp"

#include "text.hpp"

namespace bk2831e {

Bk2831eError Bk2831eError::io(const std::system_error& error) {
  return {Kind::Io, "serial IO error: " + std::string(error.what())};
}

Bk2831eError Bk2831eError::timeout(std::string_view command, std::string_view pending,
                                   std::chrono::milliseconds line_timeout) {
  return {Kind::Timeout, "SCPI timeout waiting for " + std::string(command) + " after " +
                             detail::format_duration(line_timeout) + "; buffer: " + detail::quote(pending)};
}

Bk2831eError Bk2831eError::protocol(std::string_view command, std::string_view message) {
  return {Kind::Protocol, "SCPI protocol error for " + std::string(command) + ": " + std::string(message)};
}

Bk2831eError Bk2831eError::parse(std::string_view context, std::string_view text) {
  return {Kind::Parse, "parse error for " + std::string(context) + ": " + detail::quote(text)};
}

}  // namespace bk2831e
