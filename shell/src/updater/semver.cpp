/*
 * Parses semantic version text into three numbers and a list of pre-release identifiers, then
 * ranks two parsed versions. Parsing peels the text from the right: build metadata after the first
 * '+' is validated and dropped, the pre-release after the first '-' of what remains is split into
 * identifiers, and the rest must be exactly three numbers. compare_versions relies on numeric
 * identifiers having passed the parser's leading-zero and range checks.
 */
#include "semver.hpp"

#include <algorithm>
#include <charconv>

namespace shell {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Leading zeros are refused, so "0" passes and "01" does not. from_chars then refuses anything
  // beyond the uint64 range, such as 99999999999999999999.
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(sep, start);
    // Consecutive or trailing separators yield empty parts, which the callers reject as
    // identifiers or numbers.
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemanticVersion v;
  // This search runs only after the build part is cut off, so a '-' inside build metadata is not
  // taken for a pre-release. Later hyphens stay inside identifiers.
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && !number(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true ranks above false, so the side without a pre-release wins: 0.5.1 is above 0.5.1-rc.1,
    // and two releases compare equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_num = is_digits(x), y_num = is_digits(y);
    if (x_num && y_num) {
      if (auto c = *number(x) <=> *number(y); c != 0) return c;
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace shell
