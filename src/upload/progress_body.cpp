/*
 * Feeds an upload body to libcurl through read(): bytes are copied from the current piece, and
 * when it runs out the next piece is pulled from the PieceSource. When the source is Pending, the
 * transfer pauses. A stop request, a source failure or a length that differs from the announced
 * total aborts the transfer. Each piece handed over adds to sent_ and sends a progress event. The
 * piece that reaches the total is held in last_ until the source reports End.
 */
#include "progress_body.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "upload_progress_event.hpp"

namespace qm {

ProgressBody::ProgressBody(PieceSource& source, std::uint64_t total, shell::Channel& progress, std::stop_token token)
    : source_(source), total_(total), progress_(progress), token_(std::move(token)) {}

std::size_t ProgressBody::copy_out(char* buffer, std::size_t room) {
  std::size_t n = std::min(room, current_.size() - offset_);
  std::memcpy(buffer, current_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::size_t ProgressBody::pause() {
  paused_ = true;
  return CURL_READFUNC_PAUSE;
}

std::size_t ProgressBody::fail(std::string why) {
  failure_ = std::move(why);
  return CURL_READFUNC_ABORT;
}

void ProgressBody::hand_over(std::vector<char> piece) {
  // sent_ counts bytes handed over, not bytes curl has copied out, so progress can run ahead by up
  // to one piece.
  sent_ += piece.size();
  current_ = std::move(piece);
  offset_ = 0;
  send_progress(progress_, UploadProgress{sent_, total_});
}

std::size_t ProgressBody::read(char* buffer, std::size_t room) {
  // This is checked on every call, so a cancel aborts the upload even in the middle of a piece.
  if (token_.stop_requested()) return fail("cancelled");
  if (offset_ < current_.size()) return copy_out(buffer, room);

  std::vector<char> piece;
  while (true) {
    switch (source_.next(piece)) {
      case PieceSource::Next::Pending: return pause();
      case PieceSource::Next::Failed: return fail(source_.failure());
      case PieceSource::Next::End:
        if (!last_.empty()) {
          hand_over(std::exchange(last_, {}));
          return copy_out(buffer, room);
        }
        // Returning 0 tells curl the body is complete. With a total of 0, an empty source ends
        // here on its first call.
        if (sent_ == total_) return 0;
        return fail(fmt::format("the firmware ended after {} of the announced {} bytes", sent_, total_));
      case PieceSource::Next::Piece:
        if (piece.empty()) continue;
        // For example, with 60 of 100 bytes sent, a 50-byte piece fails here, and so does any
        // piece that arrives after the last one is already held.
        if (!last_.empty() || sent_ + piece.size() > total_) {
          return fail(fmt::format("the firmware is longer than the announced {} bytes", total_));
        }
        // With 60 of 100 sent, a 40-byte piece is held, and it goes out only when the next call to
        // next() returns End.
        if (sent_ + piece.size() == total_) {
          // The last bytes go out only once the source has shown that nothing follows them.
          last_ = std::move(piece);
          continue;
        }
        hand_over(std::move(piece));
        return copy_out(buffer, room);
    }
  }
}

}  // namespace qm
