#pragma once
// A simulated BK2831E on a pty: it reads command lines (LF-terminated, an optional CR before the LF),
// echoes each one and answers queries, unless a test replaces its behaviour with its own reply rule.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../../tests/support/pty_peer.hpp"

namespace qm_test {

class MeterSim {
 public:
  struct Line {
    Clock::time_point at;
    std::string text;
  };
  // Given a received command line, the bytes to send back. Runs under the simulator's lock: it must not
  // call the simulator's own accessors.
  using Reply = std::function<std::string(const std::string& line)>;

  MeterSim() {
    reply_ = [this](const std::string& line) { return behave(line); };
    peer_.start([this](std::string_view bytes) { on_bytes(bytes); });
  }
  ~MeterSim() { peer_.stop(); }

  const std::string& path() const { return peer_.path(); }
  PtyPeer& peer() { return peer_; }

  void set_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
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

  // Every non-empty command line received so far.
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> line_texts() const {
    std::vector<std::string> texts;
    for (const auto& l : lines()) texts.push_back(l.text);
    return texts;
  }
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit) {
    return peer_.wait_until([&] { return lines().size() >= count; }, limit);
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
  void on_bytes(std::string_view bytes) {
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      buffer_ += bytes;
      std::size_t lf;
      while ((lf = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        lines_.push_back({Clock::now(), line});
        answer += reply_(line);
      }
    }
    if (!answer.empty()) peer_.write(answer);
  }

  PtyPeer peer_;
  mutable std::mutex mutex_;
  Reply reply_;
  std::string buffer_;
  std::vector<Line> lines_;
  std::string function_ = "VOLT:DC";
  std::string reading_ = "+1.234500E-03";
};

}  // namespace qm_test
