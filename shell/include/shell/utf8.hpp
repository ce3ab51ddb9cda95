#pragma once
// UTF-8 checks and repair for text that arrives from outside (the network, files, request paths).
#include <string>
#include <string_view>

namespace shell {

// Appends `bytes` as UTF-8, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The text with each maximal invalid subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace shell
