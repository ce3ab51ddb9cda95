// Where the report keeps the font files it hands to fontconfig: a folder of the user's own that later
// runs reuse, so nothing is left behind in the temporary folder, even by a process that ends without
// running its exit handlers, as the program does.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report_resources.hpp"
#include "support/pdf_probe.hpp"

namespace qm::report {
namespace {

namespace fs = std::filesystem;
using namespace qm::test;

// Every report test of this program keeps the report's font files in a cache folder of its own rather
// than in the user's.
class OwnCacheFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchDir>();
    setenv("XDG_CACHE_HOME", scratch_->path().c_str(), 1);
  }
  void TearDown() override { scratch_.reset(); }

 private:
  std::unique_ptr<ScratchDir> scratch_;
};
[[maybe_unused]] const ::testing::Environment* const own_cache_folder =
    ::testing::AddGlobalTestEnvironment(new OwnCacheFolder);

class ReportFontFolder : public ::testing::Test {
 protected:
  // One report made by a process of its own, with its own home, cache and temporary folders.
  void render(const std::string& name) {
    fs::create_directories(tmp_);
    run_program({"env", "HOME=" + (scratch_.path() / "home").string(), "XDG_CACHE_HOME=" + cache_.string(),
                 "TMPDIR=" + tmp_.string(), QM_REPORT_EXIT_PROBE, (scratch_.path() / name).string()});
    ASSERT_TRUE(fs::exists(scratch_.path() / name));
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  ScratchDir scratch_;
  const fs::path cache_ = scratch_.path() / "cache";
  const fs::path tmp_ = scratch_.path() / "tmp";
  const fs::path fonts_ = cache_ / "com.morvessa.qm4200-interface" / "report-fonts";
};

TEST_F(ReportFontFolder, LeavesNothingInTheTemporaryFolderAndKeepsTheFontsInTheCache) {
  render("first.pdf");
  EXPECT_TRUE(fs::is_empty(tmp_)) << "left behind: " << fs::directory_iterator(tmp_)->path();
  for (const FontResource& font : report_fonts()) {
    EXPECT_TRUE(read(fonts_ / std::string(font.file_name)) == font.bytes) << font.file_name;
  }
  for (const PdfFont& font : pdf_fonts(scratch_.path() / "first.pdf")) EXPECT_TRUE(font.embedded) << font.name;
}

TEST_F(ReportFontFolder, ReusesItsFilesAndReplacesOneThatNoLongerMatches) {
  render("first.pdf");
  std::map<std::string, fs::file_time_type> written;
  for (const FontResource& font : report_fonts()) {
    written[std::string(font.file_name)] = fs::last_write_time(fonts_ / std::string(font.file_name));
  }
  // A file cut short (a full disk, a crash while it was written) is not taken as it is.
  const FontResource& damaged = report_fonts().front();
  fs::resize_file(fonts_ / std::string(damaged.file_name), damaged.bytes.size() / 2);

  render("second.pdf");
  EXPECT_TRUE(fs::is_empty(tmp_));
  EXPECT_TRUE(read(fonts_ / std::string(damaged.file_name)) == damaged.bytes) << damaged.file_name;
  for (const FontResource& font : report_fonts()) {
    if (font.file_name == damaged.file_name) continue;
    EXPECT_EQ(fs::last_write_time(fonts_ / std::string(font.file_name)), written[std::string(font.file_name)])
        << font.file_name << " was written again";
  }
  EXPECT_EQ(pdf_layout_text(scratch_.path() / "second.pdf"), pdf_layout_text(scratch_.path() / "first.pdf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(fonts_), fs::directory_iterator()),
            static_cast<long>(report_fonts().size()));
}

// Without a cache folder it can write (a home that is not a folder, a cache path below a file), the
// report keeps its fonts in a private folder of the run in the temporary folder, which the end of the
// process removes.
TEST_F(ReportFontFolder, WithoutAWritableCacheFolderTheFontsLiveInATemporaryFolderOfTheRun) {
  render("cached.pdf");
  const fs::path file = scratch_.path() / "a-file";
  std::ofstream(file) << "not a folder";
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"cache folder below a file",
       {"HOME=" + (scratch_.path() / "home").string(), "XDG_CACHE_HOME=" + (file / "cache").string()}},
      {"home is a file, no cache folder set", {"HOME=" + file.string(), "XDG_CACHE_HOME="}},
  };
  for (const auto& c : cases) {
    const fs::path pdf = scratch_.path() / (std::string(c.name) + ".pdf");
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmp_.string()};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {QM_REPORT_EXIT_PROBE, pdf.string()});
    try {
      run_program(argv);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
      continue;
    }
    EXPECT_EQ(pdf_layout_text(pdf), pdf_layout_text(scratch_.path() / "cached.pdf")) << c.name;
    std::vector<std::string> fonts;
    for (const PdfFont& font : pdf_fonts(pdf)) {
      EXPECT_TRUE(font.embedded) << c.name << ": " << font.name;
      fonts.push_back(font.name);
    }
    EXPECT_FALSE(fonts.empty()) << c.name;
    EXPECT_TRUE(fs::is_empty(tmp_)) << c.name << ": left behind " << fs::directory_iterator(tmp_)->path();
  }
}

}  // namespace
}  // namespace qm::report
