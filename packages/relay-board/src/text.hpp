#pragma once
// Text helpers of the relay board's line protocol: lossy UTF-8 decoding and quoting for error texts.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace relay_board::detail {

// Appends `bytes` decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes);

std::string_view trim(std::string_view text);

// In double quotes; `"` and `\` get a backslash, tab, CR and LF are \t \r \n, other control characters
// (NUL included) \u{hex}.
std::string quote(std::string_view text);

// 200 ms is "200ms", 1000 ms "1s".
std::string format_duration(std::chrono::milliseconds duration);

}  // namespace relay_board::detail
