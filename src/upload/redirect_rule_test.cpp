// Redirects never leave TLS: the firmware manifest and bundle come from an https host, and a redirect
// from it to plain http would hand them to anyone on the path.
#include <gtest/gtest.h>

#include "response_head.hpp"

namespace qm {
namespace {

TEST(RedirectRule, RefusesOnlyALeaveFromHttps) {
  struct Case {
    const char* from;
    const char* to;
    bool refused;
  };
  for (const Case& c : {Case{"https://dist.invalid/a", "http://dist.invalid/a", true},
                        Case{"HTTPS://dist.invalid/a", "http://127.0.0.1:8999/", true},
                        Case{"https://dist.invalid/a", "ftp://dist.invalid/a", true},
                        Case{"https://dist.invalid/a", "https://mirror.invalid/a", false},
                        Case{"https://dist.invalid/a", "HTTPS://mirror.invalid/a", false},
                        Case{"http://dist.invalid/a", "http://mirror.invalid/a", false},
                        Case{"http://dist.invalid/a", "https://mirror.invalid/a", false}}) {
    EXPECT_EQ(is_https_downgrade(c.from, c.to), c.refused) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace qm
