/*
 * Scans the bytes left to right, copying each well-formed UTF-8 sequence unchanged and writing the
 * replacement sequence for each single byte that does not start one. sequence_length holds the
 * UTF-8 rules, and lossy_utf8 only decides how far to advance.
 */
#include "lossy_utf8.hpp"

namespace qm {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at the start of `rest`, or 0.
std::size_t sequence_length(std::string_view rest) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // Leads 0xC0 and 0xC1 and everything above 0xF4 fall to the else branch, because no well-formed
  // sequence starts with them.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // These narrowed second-byte ranges reject overlong forms after 0xE0 and 0xF0, surrogates
    // after 0xED and values past U+10FFFF after 0xF4; for example, ED A0 80 fails because A0 is
    // above 9F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so at(1) is never read past the end of a truncated sequence.
  if (rest.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(at(i))) return 0;
  }
  return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = sequence_length(bytes);
    if (length == 0) {
      text += replacement;
      // Only the bad byte is skipped, so the bytes after it are read again as possible leads: E2
      // 82 41 gives two replacements, then 'A'.
      length = 1;
    } else {
      text += bytes.substr(0, length);
    }
    bytes.remove_prefix(length);
  }
  return text;
}

}  // namespace qm
