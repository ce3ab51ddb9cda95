#pragma once
// Which URL an HTTP-plug-in request may go to. A scope is matched against the URL exactly as it will be
// requested, so a URL that a pattern admits only as written (with dot segments that the request
// folds away, or with credentials in front of the host) cannot reach past the pattern's prefix.
#include <optional>
#include <string>
#include <string_view>

#include "shell/permission.hpp"

namespace shell {

// The URL to request, in its normalised form, when both the page's text and that form are admitted by
// the scopes; nullopt when the URL is malformed, carries credentials or control characters, uses a
// scheme other than http or https, or lies outside the scopes.
std::optional<std::string> admitted_request_url(const ResolvedScopes& scopes, std::string_view url);

}  // namespace shell
