#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build parts) and their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  // Build metadata is parsed but takes no part in the precedence.
};

// Nothing when the text is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a pre-release ranks below its release; identifiers compare
// numerically when both are numbers, numbers rank below words, and a longer list wins a tie.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace shell
