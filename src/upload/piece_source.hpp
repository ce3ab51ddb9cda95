#pragma once
// Where an upload body's pieces come from: the distribution server's answer or a local file. Never
// blocks; a source that has nothing yet says so and wakes the transfer loop when it has.
#include <string>
#include <vector>

namespace qm {

class PieceSource {
 public:
  enum class Next { Piece, Pending, End, Failed };

  virtual ~PieceSource() = default;
  // Moves the next piece into `piece` (Piece), or tells why there is none.
  virtual Next next(std::vector<char>& piece) = 0;
  // Whether next() would give something other than Pending.
  virtual bool ready() const = 0;
  // Lets a source that holds back its producer go on; runs between loop rounds.
  virtual void resume() = 0;
  // The description of the fault after Failed.
  virtual std::string failure() const = 0;
};

}  // namespace qm
