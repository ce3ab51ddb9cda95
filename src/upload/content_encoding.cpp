/*
 * Decides whether a Content-Encoding value refuses the answer. Absent, empty and non-visible
 * values pass, and so does identity in any letter case. Any other value is returned as given.
 */
#include "content_encoding.hpp"

#include <algorithm>
#include <cctype>

#include "header_text.hpp"

namespace qm {

std::optional<std::string> refused_content_encoding(std::optional<std::string_view> value) {
  if (!value || value->empty() || !is_visible_header_text(*value)) return std::nullopt;
  constexpr std::string_view identity = "identity";
  // Only the value is lowered, because the literal is already lowercase; lengths must match too.
  bool is_identity = std::equal(value->begin(), value->end(), identity.begin(), identity.end(),
                                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  if (is_identity) return std::nullopt;
  return std::string(*value);
}

}  // namespace qm
