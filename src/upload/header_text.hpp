#pragma once
// Which header texts this side reads from an answer or writes into a request.
#include <string_view>

namespace qm {

// Only visible ASCII (32 to 126) and tabs: a received header value outside this counts as absent.
bool is_visible_header_text(std::string_view value);

// No control characters (below 32, and 127): a value that goes into a request header may not end the
// header line or add lines of its own.
bool is_safe_request_header_value(std::string_view value);

}  // namespace qm
