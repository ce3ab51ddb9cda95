#pragma once
// A text in double quotation marks, with quotation marks, backslashes and control characters escaped
// by a backslash, as the log notices and the argument errors show outside input.
#include <string>
#include <string_view>

namespace qm {

std::string quote_text(std::string_view text);

// The text with every character that could end a line or steer a terminal escaped the same way (C0
// controls, DEL, C1 controls, the Unicode line and paragraph separators); all else stays as it is.
std::string escape_line_breaking(std::string_view text);

}  // namespace qm
