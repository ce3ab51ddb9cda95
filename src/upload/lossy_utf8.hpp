#pragma once
// Bytes from a peer as text: every ill-formed UTF-8 sequence becomes U+FFFD, so the text can travel as
// JSON to the page.
#include <string>
#include <string_view>

namespace qm {

std::string lossy_utf8(std::string_view bytes);

}  // namespace qm
