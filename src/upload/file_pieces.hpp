#pragma once
// A local bundle read for its upload: 65,536 bytes at a time into a fresh buffer, each read on the
// runtime's blocking pool. The next piece is read while the last one is sent, so the upload rarely waits
// for the disk; no more than that one piece is read ahead.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "piece_source.hpp"
#include "transfer_multi.hpp"

namespace qm {

inline constexpr std::size_t file_piece_size = 65536;

// An open file descriptor, closed when the last owner lets go.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens `path` for reading; throws std::system_error with the system's description.
std::shared_ptr<OpenFile> open_for_reading(const std::string& path);
// The file's length in bytes; throws std::system_error.
std::uint64_t file_length(const OpenFile& file);

class FilePieces : public PieceSource {
 public:
  FilePieces(std::shared_ptr<OpenFile> file, std::shared_ptr<TransferWaker> waker);
  ~FilePieces() override;

  Next next(std::vector<char>& piece) override;
  bool ready() const override;
  void resume() override {}
  std::string failure() const override;

 private:
  struct Shared;
  static void read_next(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace qm
