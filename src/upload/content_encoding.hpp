#pragma once
// Whether a distribution server's answer is encoded, which the transfer cannot stream.
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The Content-Encoding value that makes the answer refused: a non-empty value of visible ASCII and tabs
// that is not "identity" in any letter case. Nothing when the answer may be streamed as it is.
std::optional<std::string> refused_content_encoding(std::optional<std::string_view> value);

}  // namespace qm
