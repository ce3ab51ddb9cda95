#pragma once
// A simulated instrument that speaks in LF-terminated lines on a pty (an optional CR before the LF is
// dropped): every received line is recorded and answered by the reply rule, which the instrument's own
// behaviour sets and a test may replace.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "late_answers.hpp"
#include "patience.hpp"
#include "pty_peer.hpp"

namespace qm::test {

class LinePeer {
 public:
  struct Line {
    Clock::time_point at;
    std::string text;
  };
  // Given a received command line, the bytes to send back. Runs under the simulator's lock: it must not
  // call the simulator's own accessors.
  using Reply = std::function<std::string(const std::string& line)>;
  enum class EmptyLines { Skip, Record };

  explicit LinePeer(EmptyLines empty_lines) : empty_lines_(empty_lines) {}
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;
  virtual ~LinePeer() { peer_.stop(); }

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
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit = patient_limit) {
    return peer_.wait_until([&] { return lines().size() >= count; }, limit);
  }

  // Answers the next `count` lines late (late_answers.hpp).
  void answer_late(std::size_t count) {
    std::lock_guard lock(mutex_);
    late_.hold_next(count);
  }

 protected:
  // Called by the instrument once its own state is set up; the instrument's destructor calls stop()
  // before its state goes, since the reader thread runs the reply rule.
  void start(Reply behaviour) {
    reply_ = std::move(behaviour);
    peer_.start([this](std::string_view bytes) { on_bytes(bytes); });
  }
  void stop() { peer_.stop(); }

  mutable std::mutex mutex_;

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
        if (line.empty() && empty_lines_ == EmptyLines::Skip) continue;
        lines_.push_back({Clock::now(), line});
        answer += late_.pass(reply_(line));
      }
    }
    if (!answer.empty()) peer_.write(answer);
  }

  const EmptyLines empty_lines_;
  PtyPeer peer_;
  Reply reply_;
  std::string buffer_;
  std::vector<Line> lines_;
  LateAnswers late_;
};

}  // namespace qm::test
