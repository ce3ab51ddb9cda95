#pragma once
// The body of an upload request: hands the source's pieces to libcurl one at a time, reports each piece
// as progress, and gives the device exactly the announced number of bytes. A source that ends early or
// runs long fails the body instead, so a wrong size never reaches the device as a complete upload.
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "piece_source.hpp"
#include "shell/ipc.hpp"

namespace qm {

class ProgressBody {
 public:
  ProgressBody(PieceSource& source, std::uint64_t total, shell::Channel& progress, std::stop_token token);

  // libcurl's read callback: bytes copied, 0 at the end, CURL_READFUNC_PAUSE while the source has
  // nothing, CURL_READFUNC_ABORT on cancellation or a fault (see failure()).
  std::size_t read(char* buffer, std::size_t room);

  // The body paused the request and the source now has something: the request may resume.
  bool should_resume() const { return paused_ && source_.ready(); }
  void resumed() { paused_ = false; }

  std::uint64_t sent() const { return sent_; }
  std::uint64_t total() const { return total_; }
  const std::string& failure() const { return failure_; }

 private:
  std::size_t copy_out(char* buffer, std::size_t room);
  std::size_t pause();
  std::size_t fail(std::string why);
  void hand_over(std::vector<char> piece);

  PieceSource& source_;
  std::uint64_t total_;
  shell::Channel& progress_;
  std::stop_token token_;

  std::uint64_t sent_ = 0;
  std::vector<char> current_;  // the piece being copied into the request
  std::size_t offset_ = 0;
  std::vector<char> last_;  // the piece that completes `total`, held until the source has ended
  bool paused_ = false;
  std::string failure_;
};

}  // namespace qm
