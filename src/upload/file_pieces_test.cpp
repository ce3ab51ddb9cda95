#include "file_pieces.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/patience.hpp"
#include "transfer_multi.hpp"

namespace qm {
namespace {

using test::eventually;

// How far the file has been read: what the pieces read so far add up to.
off_t read_so_far(const OpenFile& file) { return ::lseek(file.fd(), 0, SEEK_CUR); }

TEST(FilePieces, ReadsOnePieceAheadOfTheUploadAndNoMore) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qm-file-pieces-" + std::to_string(::getpid()) + ".raucb");
  const std::size_t size = 3 * file_piece_size + 100;
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  std::shared_ptr<OpenFile> file = open_for_reading(path.string());
  TransferMulti multi;
  FilePieces pieces(file, multi.waker());

  // The first piece is read before the upload asks for it; once it is there, reading stops.
  ASSERT_TRUE(eventually([&] { return pieces.ready(); }));
  EXPECT_EQ(read_so_far(*file), static_cast<off_t>(file_piece_size));

  std::vector<std::size_t> handed;
  std::vector<char> piece;
  while (true) {
    ASSERT_TRUE(eventually([&] { return pieces.ready(); }));
    const PieceSource::Next next = pieces.next(piece);
    if (next == PieceSource::Next::End) break;
    ASSERT_EQ(next, PieceSource::Next::Piece);
    handed.push_back(piece.size());
    // While the piece just handed over is sent, the next one is read, and nothing after it.
    ASSERT_TRUE(eventually([&] { return pieces.ready(); }));
    const std::size_t given = handed.size() * file_piece_size;
    EXPECT_EQ(read_so_far(*file), static_cast<off_t>(std::min(size, given + file_piece_size)));
  }
  EXPECT_EQ(handed, (std::vector<std::size_t>{file_piece_size, file_piece_size, file_piece_size, 100}));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qm
