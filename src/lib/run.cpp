// Start-up: replaced by the shell assembly.
#include "run.hpp"

#include <cstdlib>

namespace qm {

void run() { std::_Exit(0); }

}  // namespace qm
