#pragma once
// A simulated relay board on a pty: it reads LF-terminated command lines, echoes each one, answers
// "id" with its identity and "r<n> <0|1>" with OK, anything else with ERR, unless a test replaces the
// answer.
#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../../tests/support/pty_peer.hpp"

namespace qm_test {

class BoardSim {
 public:
  struct Line {
    Clock::time_point at;
    std::string text;
  };
  // Given a received command line, the bytes to send back. Runs under the simulator's lock.
  using Reply = std::function<std::string(const std::string& line)>;

  BoardSim() {
    reply_ = [this](const std::string& line) { return behave(line); };
    peer_.start([this](std::string_view bytes) { on_bytes(bytes); });
  }
  ~BoardSim() { peer_.stop(); }

  const std::string& path() const { return peer_.path(); }
  PtyPeer& peer() { return peer_; }

  void set_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> line_texts() const {
    std::vector<std::string> texts;
    for (const auto& l : lines()) texts.push_back(l.text);
    return texts;
  }
  bool relay_closed(int relay) const {
    std::lock_guard lock(mutex_);
    return closed_[static_cast<std::size_t>(relay)];
  }
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit) {
    return peer_.wait_until([&] { return lines().size() >= count; }, limit);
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
  std::array<bool, 50> closed_{};
};

}  // namespace qm_test
