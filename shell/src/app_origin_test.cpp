/*
 * Checks, case by case, which addresses count as the app's own origin, how relative page addresses
 * are joined to it, and which link schemes are handed to the system.
 */
#include "app_origin.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(AppOrigin, OwnAddresses) {
  // A host that merely begins with "localhost" is not own, nor is an upper-case scheme, while a
  // query directly after the host is.
  const std::vector<std::pair<std::string, bool>> cases{
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/settings", true},
      {"app://localhost?x", true},
      {"app://localhost.evil/", false},
      {"app://localhostx/", false},
      {"app://other/", false},
      {"http://localhost/", false},
      {"https://app://localhost/", false},
      {"", false},
      {"APP://localhost/", false},
  };
  for (const auto& [url, own] : cases) EXPECT_EQ(is_app_url(url), own) << url;
}

TEST(AppOrigin, RelativeAddresses) {
  EXPECT_EQ(app_url("index.html"), "app://localhost/index.html");
  // Leading slashes are dropped so no double slash appears, and the empty path gives the root.
  EXPECT_EQ(app_url("/settings"), "app://localhost/settings");
  EXPECT_EQ(app_url(""), "app://localhost/");
}

TEST(AppOrigin, LinksThatLeaveTheApp) {
  // Scheme case is ignored, yet only the four listed schemes leave; file, javascript and custom
  // schemes stay.
  const std::vector<std::pair<std::string, bool>> cases{
      {"http://example.com", true}, {"HTTPS://example.com", true},  {"mailto:a@b.c", true},
      {"tel:+123", true},           {"vscode://x", false},          {"file:///etc/passwd", false},
      {"ftp://x", false},           {"javascript:alert(1)", false}, {"", false},
  };
  for (const auto& [url, external] : cases) EXPECT_EQ(is_external_link_scheme(url), external) << url;
}

}  // namespace
}  // namespace shell
