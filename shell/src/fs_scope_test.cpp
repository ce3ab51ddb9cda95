/*
 * Tests FsScope and write_text_file in a fresh folder under /tmp that each test makes in SetUp and
 * removes in TearDown. Paths are chosen with allow. admits must then accept only chosen absolute
 * paths in normal form, and write_text_file must write those and throw std::runtime_error for any
 * other. Links are resolved: a file chosen through a link stays admitted through its real folder,
 * and a link retargeted after the choice no longer leads to an admitted file. A failed write must
 * leave the earlier file, its permissions and its folder as they were.
 */
#include "shell/fs_scope.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "support/file_size_limit.hpp"

namespace shell {
namespace {

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place and creates the folder; dir_ copies the resulting path
    // before the buffer goes out of scope.
    char pattern[] = "/tmp/fs-scope-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FsScopeTest, AdmitsOnlyChosenPaths) {
  FsScope scope;
  const auto chosen = dir_ / "results.json";
  scope.allow(chosen);
  // A relative path is accepted by allow but never admitted afterwards, as the last cases check.
  scope.allow("relative/ignored.json");
  const std::vector<std::pair<std::string, bool>> cases{
      {chosen.string(), true},
      // Only the normal form: the system follows a link before it applies "..".
      {(dir_ / "." / "results.json").string(), false},
      {(dir_ / "x" / ".." / "results.json").string(), false},
      {(dir_ / "other.json").string(), false},
      {dir_.string(), false},
      {(dir_ / "results.json" / "..").string(), false},
      {"relative/ignored.json", false},
      {"results.json", false},
      {"", false},
  };
  for (const auto& [path, admitted] : cases) EXPECT_EQ(scope.admits(path), admitted) << path;
}

TEST_F(FsScopeTest, WritesChosenFilesAndRefusesOthers) {
  FsScope scope;
  const auto chosen = dir_ / "results.json";
  scope.allow(chosen);
  write_text_file(scope, chosen.string(), "{\"a\":1}");
  // The second, shorter write must replace the whole file rather than overwrite its start, so the
  // read gives exactly "short".
  write_text_file(scope, chosen.string(), "short");
  std::ifstream in(chosen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "short");

  const auto other = dir_ / "other.json";
  try {
    write_text_file(scope, other.string(), "x");
    FAIL() << "an unchosen path was written";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("forbidden path"), std::string::npos);
  }
  // The refusal happens before anything is created on disk.
  EXPECT_FALSE(std::filesystem::exists(other));
}

// A chosen folder holds a link to a folder elsewhere: "<link>/.." is that folder's parent to the system,
// though the text reads as the chosen folder.
TEST_F(FsScopeTest, LinksLeadNowhereUnchosen) {
  const auto chosen_dir = dir_ / "chosen";
  const auto secret = dir_ / "secret";
  std::filesystem::create_directories(chosen_dir);
  std::filesystem::create_directories(secret / "inner");
  std::filesystem::create_directory_symlink(secret / "inner", chosen_dir / "link");
  // via and swing both start as links to the chosen folder; swing is retargeted to secret once the
  // choices have been made.
  std::filesystem::create_directory_symlink(chosen_dir, dir_ / "via");
  std::filesystem::create_directory_symlink(chosen_dir, dir_ / "swing");
  { std::ofstream(secret / "results.json") << "secret"; }

  FsScope scope;
  scope.allow(chosen_dir / "results.json");
  scope.allow(chosen_dir / "fresh.json");
  scope.allow(dir_ / "via" / "linked.json");
  scope.allow(dir_ / "swing" / "moved.json");
  // The link the last choice went through now leads elsewhere.
  std::filesystem::remove(dir_ / "swing");
  std::filesystem::create_directory_symlink(secret, dir_ / "swing");

  // moved.json was chosen through swing while swing led to chosen_dir. It stays admitted there and
  // is refused through swing now that swing leads to secret.
  const std::vector<std::pair<std::filesystem::path, bool>> cases{
      {chosen_dir / "results.json", true},
      {chosen_dir / "link" / ".." / "results.json", false},
      {chosen_dir / "link" / ".." / "fresh.json", false},
      // The same file reached through the link or through its real folder.
      {dir_ / "via" / "linked.json", true},
      {chosen_dir / "linked.json", true},
      {dir_ / "swing" / "moved.json", false},
      {secret / "moved.json", false},
      {chosen_dir / "moved.json", true},
  };
  for (const auto& [path, admitted] : cases) EXPECT_EQ(scope.admits(path.string()), admitted) << path;

  // Each of these paths would land in secret if written; the checks below confirm that
  // secret/results.json keeps its text and that no fresh.json or moved.json appears there.
  for (const auto& path : {chosen_dir / "link" / ".." / "results.json", chosen_dir / "link" / ".." / "fresh.json",
                           dir_ / "swing" / "moved.json"}) {
    EXPECT_THROW(write_text_file(scope, path.string(), "overwritten"), std::runtime_error) << path;
  }
  std::ifstream in(secret / "results.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "secret");
  EXPECT_FALSE(std::filesystem::exists(secret / "fresh.json"));
  EXPECT_FALSE(std::filesystem::exists(secret / "moved.json"));
}

TEST_F(FsScopeTest, WriteFailureIsReported) {
  FsScope scope;
  const auto inside_missing = dir_ / "missing" / "file.json";
  scope.allow(inside_missing);
  // The path is admitted, but its parent folder does not exist, so the write fails and must
  // surface as std::runtime_error.
  EXPECT_THROW(write_text_file(scope, inside_missing.string(), "x"), std::runtime_error);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// The disk fills up half-way through the new contents: the earlier file is as it was, and nothing of the
// attempt is left beside it.
TEST_F(FsScopeTest, AFailedWriteLeavesTheEarlierFileIntact) {
  FsScope scope;
  const auto chosen = dir_ / "calibration.json";
  scope.allow(chosen);
  const std::string earlier(8192, 'e');
  write_text_file(scope, chosen.string(), earlier);
  try {
    // The earlier 8192 bytes fit under the 16384-byte limit, while the 65536 new bytes cross it,
    // so the write fails with the system's "File too large" text.
    qm::test::FileSizeLimit full_disk(16384);
    write_text_file(scope, chosen.string(), std::string(65536, 'n'));
    FAIL() << "a write past the end of the disk succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to write file at path: " + chosen.string() + " with error: File too large");
  }
  EXPECT_TRUE(read_text(chosen) == earlier) << "the earlier file was changed";
  // Only the chosen file may remain in the folder: nothing partial or temporary from the failed
  // attempt.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"calibration.json"});
}

TEST_F(FsScopeTest, AReplacedFileKeepsItsPermissions) {
  FsScope scope;
  const auto chosen = dir_ / "results.json";
  scope.allow(chosen);
  { std::ofstream(chosen) << "earlier"; }
  // Owner read and write only; after the replacement the file must still carry exactly these bits.
  std::filesystem::permissions(chosen, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  write_text_file(scope, chosen.string(), "later");
  EXPECT_EQ(read_text(chosen), "later");
  EXPECT_EQ(std::filesystem::status(chosen).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace shell
