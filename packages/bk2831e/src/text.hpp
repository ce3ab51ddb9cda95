#pragma once
// Text helpers of the SCPI dialogue: lossy UTF-8 decoding, trimming, quoting for error texts.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bk2831e::detail {

// Appends `bytes` decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes);

// Without leading and trailing ASCII white space (CR included).
std::string_view trim(std::string_view text);

std::string to_upper_ascii(std::string_view text);

// In double quotes; `"` and `\` get a backslash, tab, CR, LF and NUL are \t \r \n \0, other control
// characters \u{hex}.
std::string quote(std::string_view text);

// 2000 ms is "2s", 200 ms "200ms", 1500 ms "1.5s".
std::string format_duration(std::chrono::milliseconds duration);

}  // namespace bk2831e::detail
