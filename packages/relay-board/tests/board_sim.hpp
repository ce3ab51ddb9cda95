#pragma once
// A simulated relay board on a pty: it reads LF-terminated command lines, echoes each one, answers
// "id" with its identity and "r<n> <0|1>" with OK, anything else with ERR, unless a test replaces the
// answer.
#include <array>
#include <cstdio>
#include <mutex>
#include <string>

#include "serial_line/testing/line_peer.hpp"

namespace qm::test {

class BoardSim : public LinePeer {
 public:
  BoardSim() : LinePeer(EmptyLines::Record) {
    start([this](const std::string& line) { return behave(line); });
  }
  ~BoardSim() override { stop(); }

  bool relay_closed(int relay) const {
    std::lock_guard lock(mutex_);
    return closed_[static_cast<std::size_t>(relay)];
  }

  std::string behave(const std::string& line) {
    std::string out = line + "\r\n";
    int relay = -1;
    char state = 0;
    char rest = 0;
    if (line == "id") {
      out += "QM4200-RELAY-CONTROLLER v1.0\r\n";
    } else if (std::sscanf(line.c_str(), "r%d %c%c", &relay, &state, &rest) == 2 && relay >= 0 && relay < 50 &&
               (state == '0' || state == '1') && line == "r" + std::to_string(relay) + " " + state) {
      closed_[static_cast<std::size_t>(relay)] = state == '1';
      out += "OK\r\n";
    } else {
      out += "ERR\r\n";
    }
    return out;
  }

 private:
  std::array<bool, 50> closed_{};
};

}  // namespace qm::test
