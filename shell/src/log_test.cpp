#include "shell/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace shell::log {
namespace {

constexpr std::uint64_t max_bytes = 50'000'000;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-log-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ / "logs" / "app.log";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file of the given size, made sparse so the bounds cost nothing.
  void existing_file(std::uint64_t size) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_).put('x');
    std::filesystem::resize_file(path_, size);
  }
  std::string content() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(LogFileTest, SizeRuleAtItsBounds) {
  struct Case {
    std::uint64_t existing;   // bytes already in the file at opening
    std::size_t line_length;  // the line, without its line break
    std::uint64_t size_after;
    bool only_the_line;
  } cases[] = {
      {0, 10, 11, true},
      {max_bytes, 10, 11, true},           // full at opening: emptied first
      {max_bytes + 5, 10, 11, true},       // over full at opening
      {max_bytes - 1, 10, 11, true},       // 49,999,999 + 11 would exceed
      {49'999'990, 19, 20, true},          // + 20 bytes exceeds: emptied
      {49'999'980, 19, max_bytes, false},  // + 20 bytes fits exactly
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(path_.parent_path());
    if (c.existing > 0) existing_file(c.existing);
    {
      FileSink sink(path_, max_bytes);
      sink.write_line(std::string(c.line_length, 'a'));
    }
    EXPECT_EQ(std::filesystem::file_size(path_), c.size_after) << c.existing;
    if (c.only_the_line) {
      EXPECT_EQ(content(), std::string(c.line_length, 'a') + "\n");
    }
  }
}

TEST_F(LogFileTest, LineLongerThanTheMaximumIsWrittenWholeIntoAnEmptyFile) {
  FileSink sink(path_, max_bytes);
  sink.write_line(std::string(max_bytes + 10, 'b'));
  EXPECT_EQ(std::filesystem::file_size(path_), max_bytes + 11);
}

TEST_F(LogFileTest, CreatesTheFolderAndAppends) {
  {
    FileSink sink(path_, max_bytes);
    sink.write_line("one");
  }
  FileSink sink(path_, max_bytes);
  sink.write_line("two");
  EXPECT_EQ(content(), "one\ntwo\n");
}

TEST_F(LogFileTest, UnwritableFolderFailsAtOpening) {
  std::ofstream(dir_ / "file") << "x";
  EXPECT_THROW(FileSink(dir_ / "file" / "logs" / "app.log", max_bytes), std::system_error);
}

TEST_F(LogFileTest, FilterAppliesToEveryRecordAndOffPassesNothing) {
  Settings settings;
  settings.level = Level::Info;
  settings.max_file_size = max_bytes;
  settings.formatter = [](const Record& r) { return std::string(level_name(r.level)) + " " + std::string(r.message); };
  settings.log_file = path_;
  settings.to_stdout = false;
  install(settings);
  EXPECT_TRUE(enabled(Level::Warn));
  EXPECT_FALSE(enabled(Level::Debug));
  dispatch(Level::Debug, "t", "hidden");
  dispatch(Level::Info, "t", "shown");
  dispatch(Level::Error, "t", "error");
  EXPECT_EQ(content(), "INFO shown\nERROR error\n");

  std::filesystem::remove_all(path_.parent_path());
  settings.level = Level::Off;
  install(settings);
  dispatch(Level::Error, "t", "nothing");
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(content(), "");
}

}  // namespace
}  // namespace shell::log
