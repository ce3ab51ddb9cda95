/*
 * Exercises replace_file_contents in a scratch folder. It checks whole replacement at a normal and
 * at the longest name length, and how a new file's mode meets the umask while an old file keeps
 * its mode. It also checks that each failure leaves the earlier file untouched, with no temporary
 * file left beside it.
 */
#include "shell/file_replace.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "support/file_size_limit.hpp"
#include "support/scratch_dir.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

std::string contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int error_of(const fs::path& path, std::string_view bytes) {
  try {
    replace_file_contents(path, bytes);
    return 0;
  } catch (const std::system_error& e) {
    return e.code().value();
  }
}

TEST(FileReplace, WritesNewFilesAndReplacesOldOnesWhole) {
  qm::test::ScratchDir dir;
  // A name of NAME_MAX bytes forces temporary_name to cut it, since the temporary adds a dot and a
  // tail.
  const std::string longest(NAME_MAX, 'n');
  for (const std::string& name : {std::string("report.pdf"), longest}) {
    replace_file_contents(dir / name, std::string(100000, 'a'));
    // Writing 100000 bytes and then five shows the file is replaced, not overwritten in place with
    // an old tail left over.
    replace_file_contents(dir / name, "short");
    EXPECT_EQ(contents_of(dir / name), "short") << name.size();
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{longest, "report.pdf"}));
}

TEST(FileReplace, ANewFileGetsItsModeLessTheUmaskAndAnOldOneKeepsItsOwn) {
  qm::test::ScratchDir dir;
  const mode_t umask_before = ::umask(022);
  replace_file_contents(dir / "new.json", "{}", 0666);
  ::umask(umask_before);
  // 0666 less the umask 022 gives 0644.
  EXPECT_EQ(fs::status(dir / "new.json").permissions(), static_cast<fs::perms>(0644));
  fs::permissions(dir / "new.json", static_cast<fs::perms>(0600));
  // The replacement copies the existing 0600 instead of applying the new 0666.
  replace_file_contents(dir / "new.json", "[]", 0666);
  EXPECT_EQ(fs::status(dir / "new.json").permissions(), static_cast<fs::perms>(0600));
}

TEST(FileReplace, FailuresLeaveTheEarlierFileAndNoTemporaryOne) {
  qm::test::ScratchDir dir;
  fs::create_directory(dir / "a folder");
  const std::string earlier(4096, 'e');
  struct Case {
    fs::path path;
    std::size_t disk_bytes;  // 0: no limit
    int error;
  };
  const std::vector<Case> cases{
      {dir / "report.pdf", 16384, EFBIG},
      {dir / "a folder", 0, EISDIR},
      {dir / "no such folder" / "report.pdf", 0, ENOENT},
      {dir / "report.pdf" / "inside a file", 0, ENOTDIR},
  };
  replace_file_contents(dir / "report.pdf", earlier);
  for (const Case& c : cases) {
    int error = 0;
    {
      std::optional<qm::test::FileSizeLimit> full_disk;
      if (c.disk_bytes != 0) full_disk.emplace(c.disk_bytes);
      error = error_of(c.path, std::string(65536, 'n'));
    }
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_TRUE(contents_of(dir / "report.pdf") == earlier) << c.path;
    // A listing of only the two names shows that no .part temporary was left behind.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a folder", "report.pdf"})) << c.path;
  }
}

}  // namespace
}  // namespace shell
