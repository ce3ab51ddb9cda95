#pragma once
// What a release's signature vouches for besides the file's bytes: its trusted comment, which the
// signature covers, names the file and the version as blank-separated "key:value" fields, e.g.
//   trusted comment: timestamp:1784721001	file:qm4200-interface-0.6.0	version:0.6.0
// so an old, validly signed program cannot be offered under a newer version or another file's name.
#include <stdexcept>
#include <string>
#include <string_view>

namespace shell {

// Throws std::invalid_argument saying what the comment lacks or names differently.
void check_release_binding(std::string_view trusted_comment, std::string_view file_name, std::string_view version);

// The last path segment of a URL, without query or fragment.
std::string url_file_name(std::string_view url);

}  // namespace shell
