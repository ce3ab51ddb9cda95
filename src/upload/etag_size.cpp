/*
 * Reads a size from an ETag. It strips a W/ prefix and the surrounding quotes, keeps the text
 * before the first '-', allows one leading '+', and reads the rest as hexadecimal; for example,
 * W/"1a2b-5f3e0c" gives 0x1a2b = 6699.
 */
#include "etag_size.hpp"

#include <limits>

#include "header_text.hpp"

namespace qm {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint64_t> parse_etag_size(std::optional<std::string_view> etag) {
  if (!etag || !is_visible_header_text(*etag)) return std::nullopt;
  std::string_view text = *etag;
  if (text.substr(0, 2) == "W/") text.remove_prefix(2);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = text.substr(0, text.find('-'));
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;

  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = hex_digit(c);
    // A value above max >> 4 would lose its top bits in the shift, so more than 16 significant
    // digits give nothing; leading zeros are allowed.
    if (digit < 0 || value > (max >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace qm
