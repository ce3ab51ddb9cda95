#pragma once
// Unrecoverable faults: the message goes to the error stream and the process ends at once, with no
// unwinding and no clean-up.
#include <string_view>

namespace shell {

[[noreturn]] void fatal(std::string_view message);

}  // namespace shell
