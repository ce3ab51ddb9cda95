/*
 * Validates UTF-8 and repairs it by replacing each ill-formed part with the replacement sequence.
 * Both tasks share one decoder step that measures the sequence at a position.
 */
#include "shell/utf8.hpp"

namespace shell {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at bytes[i], or, when there is none, the length of the maximal
// invalid subpart there (at least 1) with `valid` false.
std::size_t next_sequence(std::string_view bytes, std::size_t i, bool& valid) {
  auto b = static_cast<unsigned char>(bytes[i]);
  std::size_t length = 0;
  // The range is narrowed below for lead bytes E0, ED, F0 and F4, which refuses overlong forms,
  // surrogates and values past the Unicode range. C0, C1, bytes from F5 up, and lone continuation
  // bytes get no length.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b < 0x80)
    length = 1;
  else if (b >= 0xC2 && b <= 0xDF)
    length = 2;
  else if (b == 0xE0)
    length = 3, low = 0xA0;
  else if (b >= 0xE1 && b <= 0xEC)
    length = 3;
  else if (b == 0xED)
    length = 3, high = 0x9F;
  else if (b >= 0xEE && b <= 0xEF)
    length = 3;
  else if (b == 0xF0)
    length = 4, low = 0x90;
  else if (b >= 0xF1 && b <= 0xF3)
    length = 4;
  else if (b == 0xF4)
    length = 4, high = 0x8F;
  if (length == 0) {
    valid = false;
    return 1;
  }
  std::size_t n = 1;
  while (n < length && i + n < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i + n]);
    unsigned char lo = n == 1 ? low : 0x80, hi = n == 1 ? high : 0xBF;
    if (c < lo || c > hi) break;
    ++n;
  }
  // The loop stops at the first out-of-range byte or at the end of input. For example, E2 82
  // followed by 'A' yields 2 and invalid, so the two bytes become one replacement and 'A' is read
  // next.
  valid = n == length;
  return n;
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool valid = false;
    const std::size_t n = next_sequence(bytes, i, valid);
    if (valid)
      out.append(bytes.substr(i, n));
    else
      out += replacement;
    i += n;
  }
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  // This is only a hint: replacements can make the output longer than the input.
  out.reserve(text.size());
  append_utf8_lossy(out, text);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    bool valid = false;
    i += next_sequence(text, i, valid);
    if (!valid) return false;
  }
  return true;
}

}  // namespace shell
