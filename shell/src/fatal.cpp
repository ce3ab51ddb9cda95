#include "shell/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::string line(message);
  line.push_back('\n');
  // One write, so the line is not interleaved with output of other threads.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(1);
}

}  // namespace shell
