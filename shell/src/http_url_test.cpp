#include "http_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shell {
namespace {

ResolvedScopes scopes_allowing(const char* pattern) {
  ResolvedScopes scopes;
  scopes.allow = {json{{"url", pattern}}};
  return scopes;
}

// What a request reaches must lie inside the pattern, however the page wrote the URL.
TEST(AdmittedRequestUrl, NeverReachesPastThePatternsPrefix) {
  struct Case {
    const char* pattern;
    const char* url;
    std::optional<std::string> requested;
  } cases[] = {
      {"http://*", "http://127.0.0.1:8080/v0", "http://127.0.0.1:8080/v0"},
      {"http://*", "http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://*", "http://127.0.0.1/a/./b#part", "http://127.0.0.1/a/b"},
      {"http://*", "https://127.0.0.1/", std::nullopt},
      {"http://*", "HTTP://127.0.0.1/", std::nullopt},
      {"http://*", "ftp://127.0.0.1/", std::nullopt},
      {"http://*", "http:/127.0.0.1/", std::nullopt},
      {"http://*", "http://127.0.0.1/a b", std::nullopt},
      {"http://*", "http://127.0.0.1/\r\nHost: other", std::nullopt},
      {"http://*", " http://127.0.0.1/", std::nullopt},
      {"http://*", "http://127.0.0.1:99999/", std::nullopt},
      {"http://*", "", std::nullopt},
      // Dot segments that the request folds away would leave the admitted folder.
      {"http://127.0.0.1:8080/api/*", "http://127.0.0.1:8080/api/x", "http://127.0.0.1:8080/api/x"},
      {"http://127.0.0.1:8080/api/*", "http://127.0.0.1:8080/api/../admin", std::nullopt},
      {"http://127.0.0.1:8080/api/*", "http://127.0.0.1:8080/api/./../admin", std::nullopt},
      // Credentials in front of the host make another host look like the admitted one.
      {"http://127.0.0.1:8080*", "http://127.0.0.1:8080@127.0.0.2/", std::nullopt},
      {"http://127.0.0.1*", "http://127.0.0.1:x@127.0.0.2/", std::nullopt},
      {"http://127.0.0.1*", "http://127.0.0.1\\@127.0.0.2/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admitted_request_url(scopes_allowing(c.pattern), c.url), c.requested) << c.pattern << " " << c.url;
  }
}

TEST(AdmittedRequestUrl, ADeniedPatternWinsOverTheNormalisedForm) {
  ResolvedScopes scopes = scopes_allowing("http://*");
  scopes.deny = {json{{"url", "http://127.0.0.1/private/*"}}};
  EXPECT_EQ(admitted_request_url(scopes, "http://127.0.0.1/public/../private/key"), std::nullopt);
  EXPECT_EQ(admitted_request_url(scopes, "http://127.0.0.1/public/key"), "http://127.0.0.1/public/key");
}

}  // namespace
}  // namespace shell
