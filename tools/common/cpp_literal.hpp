#pragma once
// Writes bytes as a C++ string literal, for generated sources that embed data.
#include <ostream>
#include <string_view>

namespace tools {

// A sequence of adjacent string literals holding exactly `bytes` (octal escapes for everything that
// is not plain printable ASCII, so no escape runs into the next character).
inline void write_string_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t per_line = 100;
  std::size_t column = 0;
  out << '"';
  for (unsigned char c : bytes) {
    if (column >= per_line) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      out << '\\' << static_cast<char>('0' + ((c >> 6) & 7)) << static_cast<char>('0' + ((c >> 3) & 7))
          << static_cast<char>('0' + (c & 7));
      column += 4;
    }
  }
  out << '"';
}

}  // namespace tools
