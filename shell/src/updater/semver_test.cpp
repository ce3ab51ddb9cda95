/*
 * Checks that the parser accepts only well-formed versions, and that compare_versions orders a
 * chain of versions as the precedence rules say.
 */
#include <gtest/gtest.h>

#include "semver.hpp"

namespace shell {
namespace {

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  for (const char* good :
       {"0.5.1", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0+build.5", "1.0.0-rc.1+build.1"}) {
    EXPECT_TRUE(parse_semantic_version(good)) << good;
  }
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0", "1.0.0-a..b",
                          "1.x.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is below the next.
  const char* ascending[] = {"0.5.0",      "0.5.1-alpha",  "0.5.1-alpha.1", "0.5.1-alpha.beta",
                             "0.5.1-beta", "0.5.1-beta.2", "0.5.1-beta.11", "0.5.1-rc.1",
                             "0.5.1",      "0.5.2",        "0.10.0",        "1.0.0"};
  // Each adjacent pair is compared both ways. For example, alpha.1 is below alpha.beta because a
  // number ranks below a word, beta.2 is below beta.11 numerically, and alpha is below alpha.1
  // because the longer list wins.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_semantic_version(ascending[i]);
    const auto b = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(compare_versions(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata alone never separates two versions.
  EXPECT_TRUE(compare_versions(*parse_semantic_version("0.5.1+a"), *parse_semantic_version("0.5.1+b")) == 0);
}

}  // namespace
}  // namespace shell
