#pragma once
// A simulated BK2831E on a pty: it echoes each command line and answers queries, unless a test replaces
// its behaviour with its own reply rule.
#include <mutex>
#include <string>

#include "serial_line/testing/line_peer.hpp"

namespace qm::test {

class MeterSim : public LinePeer {
 public:
  MeterSim() : LinePeer(EmptyLines::Skip) {
    start([this](const std::string& line) { return behave(line); });
  }
  ~MeterSim() override { stop(); }

  void set_reading(std::string reading) {
    std::lock_guard lock(mutex_);
    reading_ = std::move(reading);
  }
  void set_function(std::string function) {
    std::lock_guard lock(mutex_);
    function_ = std::move(function);
  }
  std::string function() const {
    std::lock_guard lock(mutex_);
    return function_;
  }

  // The meter's own behaviour: echo, then the answer to a query.
  std::string behave(const std::string& line) {
    std::string out = line + "\r\n";
    if (line == "*IDN?") {
      out += "BK PRECISION,2831E,SIM0001,1.0\r\n";
    } else if (line == ":FUNC?") {
      out += "\"" + function_ + "\"\r\n";
    } else if (line == ":FETC?") {
      out += reading_ + "\r\n";
    } else if (line.rfind(":FUNC ", 0) == 0) {
      function_ = line.substr(6);
    }
    return out;
  }

 private:
  std::string function_ = "VOLT:DC";
  std::string reading_ = "+1.234500E-03";
};

}  // namespace qm::test
