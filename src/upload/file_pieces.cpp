#include "file_pieces.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/runtime.hpp"

namespace qm {

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<OpenFile> open_for_reading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::system_category());
  return std::make_shared<OpenFile>(fd);
}

std::uint64_t file_length(const OpenFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) throw std::system_error(errno, std::system_category());
  return static_cast<std::uint64_t>(st.st_size);
}

// What the upload and the reads on the blocking pool share; a read still running when the upload is
// gone finishes harmlessly.
struct FilePieces::Shared {
  std::shared_ptr<OpenFile> file;
  std::shared_ptr<TransferWaker> waker;
  mutable std::mutex mutex;
  std::optional<std::vector<char>> piece;  // read ahead, not yet handed over
  bool reading = false;
  bool ended = false;
  // The upload found nothing ready and waits to be woken; otherwise a finished read wakes nobody.
  bool waiting = false;
  std::string error;
};

// Starts reading the next piece on the blocking pool, unless a read runs, a piece waits, or the file
// has ended or failed. Called with the lock held.
void FilePieces::read_next(const std::shared_ptr<Shared>& shared) {
  if (shared->reading || shared->piece || shared->ended || !shared->error.empty()) return;
  shared->reading = true;
  runtime::post_blocking([shared] {
    std::vector<char> buffer(file_piece_size);
    ssize_t n = 0;
    do {
      n = ::read(shared->file->fd(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    int read_error = n < 0 ? errno : 0;
    bool wake = false;
    {
      std::lock_guard done(shared->mutex);
      shared->reading = false;
      if (n < 0) {
        shared->error = std::system_category().message(read_error);
      } else if (n == 0) {
        shared->ended = true;
      } else {
        buffer.resize(static_cast<std::size_t>(n));
        shared->piece = std::move(buffer);
      }
      wake = std::exchange(shared->waiting, false);
    }
    if (wake) shared->waker->wake();
  });
}

FilePieces::FilePieces(std::shared_ptr<OpenFile> file, std::shared_ptr<TransferWaker> waker)
    : shared_(std::make_shared<Shared>()) {
  shared_->file = std::move(file);
  shared_->waker = std::move(waker);
  std::lock_guard lock(shared_->mutex);
  read_next(shared_);
}

FilePieces::~FilePieces() = default;

PieceSource::Next FilePieces::next(std::vector<char>& piece) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->piece) {
    piece = std::move(*shared_->piece);
    shared_->piece.reset();
    // The next piece is read while this one is sent: one piece in flight beside the one handed over.
    read_next(shared_);
    return Next::Piece;
  }
  if (!shared_->error.empty()) return Next::Failed;
  if (shared_->ended) return Next::End;
  shared_->waiting = true;
  read_next(shared_);
  return Next::Pending;
}

bool FilePieces::ready() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->piece.has_value() || shared_->ended || !shared_->error.empty();
}

std::string FilePieces::failure() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

}  // namespace qm
