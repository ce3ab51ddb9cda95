#pragma once
// Text from the network made safe for JSON and the log: valid UTF-8 throughout.
#include <string>
#include <string_view>

namespace qm {

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace qm
