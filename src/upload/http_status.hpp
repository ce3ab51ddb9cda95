#pragma once
// An HTTP status as the error texts show it: the number, a blank and its standard reason phrase.
#include <string>

namespace qm {

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(long code);

}  // namespace qm
