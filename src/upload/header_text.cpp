/*
 * Two byte-by-byte checks on header values, one for text read from an answer and one for text
 * written into a request.
 */
#include "header_text.hpp"

namespace qm {

bool is_visible_header_text(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

bool is_safe_request_header_value(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    // After the cast, bytes from 128 up pass this test, so UTF-8 text is allowed; as signed chars
    // they would be negative and be rejected as below 32.
    if (byte < 32 || byte == 127) return false;
  }
  return true;
}

}  // namespace qm
