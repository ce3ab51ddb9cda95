#pragma once
// Text helpers of line-based serial dialogues: lossy UTF-8 decoding, trimming, quoting for error texts.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace serial_line {

// Appends `bytes` decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes);

// Without leading and trailing ASCII white space (CR included).
std::string_view trim(std::string_view text);

// ASCII letters a-z in upper case; every other byte as it is.
std::string to_upper_ascii(std::string_view text);

// How `quote` writes NUL: as \0, or like any other control character as \u{0}. Each driver keeps the
// form its error texts have always had.
enum class NulEscape { Backslash0, CodePoint };

// In double quotes; `"` and `\` get a backslash, tab, CR and LF are \t \r \n, NUL as `nul` says, other
// control characters \u{hex}.
std::string quote(std::string_view text, NulEscape nul = NulEscape::CodePoint);

// 2000 ms is "2s", 200 ms "200ms", 1500 ms "1.5s".
std::string format_duration(std::chrono::milliseconds duration);

}  // namespace serial_line
