/*
 * Two escapers share one form for control characters. quote_text wraps the text in double quotes
 * and escapes quotes, backslashes, C0 controls and DEL. escape_line_breaking adds no quotes and
 * leaves quotes and backslashes alone, but also escapes two-byte C1 controls and the three-byte
 * U+2028 and U+2029.
 */
#include "quoted.hpp"

#include <fmt/format.h>

namespace qm {
namespace {

// Appends the escape of the control character `c` (C0 or DEL), the form both texts below share.
void append_control_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default: out += fmt::format("\\u{{{:x}}}", c);
  }
}

bool is_c0_or_del(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps those at 0x80 and above out of the control test, so UTF-8
  // sequences are copied whole.
  for (unsigned char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (is_c0_or_del(c)) {
      append_control_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string escape_line_breaking(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // next is 0 at the end of the text, so a lone trailing 0xc2 is copied unchanged.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (is_c0_or_del(c)) {
      append_control_escape(out, c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // A C1 control in UTF-8; U+0085 ends a line for some readers.
      out += fmt::format("\\u{{{:x}}}", next);
      ++i;
    } else if (c == 0xe2 && next == 0x80 && i + 2 < text.size() &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qm
