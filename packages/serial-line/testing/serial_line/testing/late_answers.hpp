#pragma once
// A simulated instrument that has fallen behind: it answers the next few inputs only when the input
// after them arrives, and then, in order, ahead of that input's own answer, as an instrument that
// handles its input one piece after the other does. The inputs are the test's steps, so no timing
// decides what the code under test sees.
#include <cstddef>
#include <string>
#include <utility>

namespace qm::test {

class LateAnswers {
 public:
  void hold_next(std::size_t count) { left_ = count; }

  // What to send now for an input whose own answer is `answer`.
  std::string pass(std::string answer) {
    if (left_ > 0) {
      --left_;
      held_ += answer;
      return {};
    }
    std::string out = std::exchange(held_, {});
    return out + answer;
  }

 private:
  std::size_t left_ = 0;
  std::string held_;  // answers not sent yet
};

}  // namespace qm::test
