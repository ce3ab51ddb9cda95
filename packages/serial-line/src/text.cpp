/*
 * Turns raw serial bytes into printable text for dialogues and error texts. append_utf8_lossy
 * always produces valid UTF-8. quote decodes with next_code_point, which does not validate and
 * expects well-formed input. trim and to_upper_ascii only look at ASCII bytes, and format_duration
 * renders whole milliseconds compactly.
 */
#include "serial_line/text.hpp"

#include <cstdio>

namespace serial_line {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Decodes one code point of valid UTF-8 at text[i], advancing i.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // The lead byte alone decides the length: below 0x80 takes none, up to 0xDF one continuation
  // byte, up to 0xEF two, and above that three.
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  // The size check stops at the end of the text, so a truncated sequence yields a partial value
  // instead of reading past it.
  for (int k = 0; k < extra && i < text.size(); ++k, ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return cp;
}

}  // namespace

void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int extra = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      // Narrowed first-continuation ranges reject overlong forms (E0, F0), UTF-16 surrogates (ED)
      // and values above U+10FFFF (F4).
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Bytes 0x80-0xC1 and 0xF5-0xFF never start a valid sequence, so each one becomes its own
      // replacement.
      out.append(replacement);
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete one is a single replacement.
    std::size_t j = i + 1;
    int taken = 0;
    while (taken < extra && j < n) {
      const std::uint8_t c = bytes[j];
      const std::uint8_t min = taken == 0 ? lo : 0x80;
      const std::uint8_t max = taken == 0 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++j;
      ++taken;
    }
    if (taken == extra) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
    } else {
      out.append(replacement);
    }
    // Only the bytes that fit are skipped; a byte that broke the sequence is examined again as a
    // possible lead byte. For example, E2 82 41 gives one U+FFFD, then 'A'.
    i = j;
  }
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  // Empty or all-blank text gives an empty view. Otherwise the view points into the argument,
  // which must outlive it.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string quote(std::string_view text, NulEscape nul) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (cp == 0 && nul == NulEscape::Backslash0) {
          out += "\\0";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string format_duration(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  // Whole seconds are tested first, so 0 ms prints as "0s" and 2000 ms as "2s".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string fraction = std::to_string(ms % 1000);
  // The remainder is padded to three digits and trailing zeros are stripped. For 1050 ms, 50
  // becomes "050", then "05", giving "1.05s".
  fraction.insert(0, 3 - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "." + fraction + "s";
}

}  // namespace serial_line
