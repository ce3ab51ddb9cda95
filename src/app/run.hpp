#pragma once

namespace qm {

// Assembles the shell and runs its event loop until the process ends.
[[noreturn]] void run();

}  // namespace qm
