#pragma once
// A text in double quotation marks, with quotation marks, backslashes and control characters escaped
// by a backslash, as the log notices and the argument errors show outside input.
#include <string>
#include <string_view>

namespace qm {

std::string quote_text(std::string_view text);

}  // namespace qm
