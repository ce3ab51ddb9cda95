#pragma once
// Joining the test network that scripts/testnet makes, from a native test or benchmark: running the
// script, reading what it wrote, and moving this thread onto the host side (its system bus and network
// namespace), where the host's avahi-daemon answers.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace qm::test {

// Runs a shell command; its standard output without trailing line breaks, or nullopt when it failed.
inline std::optional<std::string> run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) out += buffer.data();
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::string first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Points libdbus at the network's system bus and moves this thread, and every thread it starts from now
// on, into the host side's network namespace. False when the namespace cannot be entered.
inline bool enter_host_side(const std::string& net) {
  ::setenv("QM_TESTNET", net.c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", first_line(net + "/bus-address").c_str(), 1);
  const int ns = ::open(("/run/netns/" + first_line(net + "/host-netns")).c_str(), O_RDONLY | O_CLOEXEC);
  if (ns < 0) return false;
  const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
  ::close(ns);
  return entered;
}

}  // namespace qm::test
