#pragma once
// The program's own command line, and starting the program afresh in place of this process.
#include <string>
#include <vector>

namespace shell {

// The arguments after the program name.
std::vector<std::string> command_line_arguments();

// Replaces the process with a new start of the same program and arguments. Returns only when that
// fails, with the system's description.
std::string exec_self();

}  // namespace shell
