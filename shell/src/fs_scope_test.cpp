#include "shell/fs_scope.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace shell {
namespace {

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  scope.allow("relative/ignored.json");
  const std::vector<std::pair<std::string, bool>> cases{
      {chosen.string(), true},
      {(dir_ / "." / "results.json").string(), true},
      {(dir_ / "x" / ".." / "results.json").string(), true},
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
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(FsScopeTest, WriteFailureIsReported) {
  FsScope scope;
  const auto inside_missing = dir_ / "missing" / "file.json";
  scope.allow(inside_missing);
  EXPECT_THROW(write_text_file(scope, inside_missing.string(), "x"), std::runtime_error);
}

}  // namespace
}  // namespace shell
