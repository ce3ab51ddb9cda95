// generate_calibration_report as the pages call it: arguments, the file it writes or the text it fails
// with, and two reports at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/router.hpp"
#include "local_date.hpp"
#include "report_commands.hpp"
#include "support/command_fakes.hpp"
#include "support/file_size_limit.hpp"
#include "support/pdf_probe.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the command's single answer: resolve stores (true, the JSON text) and reject stores
// (false, the failure text), both read through the one future.
class Outcome : public shell::Responder {
 public:
  void resolve(json value) override { promise_.set_value({true, value.dump()}); }
  void reject(std::string text) override { promise_.set_value({false, text}); }
  std::future<std::pair<bool, std::string>> future() { return promise_.get_future(); }

 private:
  std::promise<std::pair<bool, std::string>> promise_;
};

class ReportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    register_report_commands(table_);
    // The pid and the test name keep concurrent runs and the tests of one run in separate folders;
    // remove_all first clears leftovers of an earlier process with the same pid.
    dir_ = fs::temp_directory_path() / ("qm-report-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The default serial is the one the first test looks for in the report text and in the file
  // name.
  static json args(const std::string& path, const std::string& serial = "2401000000042") {
    return json{{"path", path}, {"serialNumber", serial}, {"firmwareRevision", "0.4.1"}, {"hardwareRevision", "v2"}};
  }

  // Runs the handler on this thread as the router's task would; the failure text or "" on success.
  std::string call(const json& payload) {
    // A missing registration comes back as the text "not registered", so each test fails with a
    // readable mismatch rather than a crash.
    const CommandTable::Entry* entry = table_.find("generate_calibration_report");
    if (entry == nullptr) return "not registered";
    shell::Invocation invocation{"generate_calibration_report", payload, nullptr, nullptr};
    CommandContext context{Args(invocation.name, invocation), app_, invocation};
    try {
      const json result = entry->handler(context);
      // A non-null result is turned into text, so a test expecting "" shows what the handler
      // returned.
      return result.is_null() ? "" : "resolved with " + result.dump();
    } catch (const CommandError& e) {
      return e.what();
    }
  }

  CommandTable table_;
  test::FakeApp app_;
  fs::path dir_;
};

// Checks only the five-byte "%PDF-" header; a file shorter than that leaves '\0' in head and
// fails.
bool is_pdf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  return head == "%PDF-";
}

TEST_F(ReportCommand, IsAsynchronousAndResolvesWithNullOnceTheFileIsWritten) {
  const CommandTable::Entry* entry = table_.find("generate_calibration_report");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, CommandKind::Asynchronous);

  const fs::path file = dir_ / "test_report_2401000000042.pdf";
  auto outcome = std::make_shared<Outcome>();
  auto future = outcome->future();
  // Goes through dispatch_command and the Outcome responder, as the pages do; the answer is then
  // awaited for up to 120 seconds.
  ASSERT_TRUE(dispatch_command(
      table_, app_, shell::Invocation{"generate_calibration_report", args(file.string()), nullptr, outcome}));
  ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::pair<bool, std::string>{true, "null"}));
  ASSERT_TRUE(is_pdf(file));
  // Dated today, in both date cells.
  const std::string text = test::pdf_layout_text(file);
  const std::string today = report::local_date_today();
  int dates = 0;
  // Counts every occurrence of today's date, searching on from one character past each hit. The
  // document sets the date in Manufacturing Date and in Test Date, hence 2.
  for (std::size_t at = text.find(today); at != std::string::npos; at = text.find(today, at + 1)) ++dates;
  EXPECT_EQ(dates, 2);
  EXPECT_NE(text.find("2401000000042"), std::string::npos);
}

TEST_F(ReportCommand, ReplacesTheContentsOfAnExistingFile) {
  const fs::path file = dir_ / "report.pdf";
  {
    std::ofstream old(file, std::ios::binary);
    // 4 << 20 is 4 MiB of filler, more than a report takes, so a smaller size afterwards shows the
    // old contents were replaced whole, not overwritten in part.
    old << std::string(4 << 20, 'x');
  }
  EXPECT_EQ(call(args(file.string())), "");
  EXPECT_TRUE(is_pdf(file));
  EXPECT_LT(fs::file_size(file), 4u << 20);
  EXPECT_EQ(test::pdf_info(file).pages, 5);
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The disk fills up while the new report is written: the report printed before is still there, whole,
// and nothing of the attempt is left beside it.
TEST_F(ReportCommand, AFullDiskLeavesTheEarlierReportIntact) {
  const fs::path file = dir_ / "report.pdf";
  ASSERT_EQ(call(args(file.string(), "2401000000001")), "");
  const std::string earlier = file_bytes(file);
  // The earlier report must exceed the 16384-byte limit, so a report of similar size cannot be
  // written under that limit.
  ASSERT_GT(earlier.size(), 16384u);
  std::string failure;
  {
    // The limit is held only for the second call; the block closes before any file is read back.
    test::FileSizeLimit full_disk(16384);
    failure = call(args(file.string(), "2401000000002"));
  }
  // The same "Failed to write <path>: <OS error>" form that write_failed builds, here with the
  // error for a file over the size limit.
  EXPECT_EQ(failure, "Failed to write " + file.string() + ": File too large");
  EXPECT_TRUE(file_bytes(file) == earlier) << "the earlier report was changed";
  EXPECT_NE(test::pdf_layout_text(file).find("2401000000001"), std::string::npos);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path());
  // Only the earlier report is in the folder; nothing from the failed attempt is left beside it.
  EXPECT_EQ(left, std::vector<fs::path>{file});
}

TEST_F(ReportCommand, FailsToWriteIntoAMissingFolderAndCreatesNothing) {
  const fs::path file = dir_ / "no such folder" / "report.pdf";
  EXPECT_EQ(call(args(file.string())), "Failed to write " + file.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(file));
  // The missing folder is not created either.
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(ReportCommand, FailsToWriteOverAFolderOrIntoAReadOnlyOne) {
  EXPECT_EQ(call(args(dir_.string())), "Failed to write " + dir_.string() + ": Is a directory");

  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  // Read and search permission but no write permission: the path resolves, but nothing can be
  // created in the folder.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path file = locked / "report.pdf";
  const std::string failure = call(args(file.string()));
  // Write permission is restored before any expectation, so TearDown's remove_all can still delete
  // the folder when a check fails.
  fs::permissions(locked, fs::perms::owner_all);
  // Root ignores the permission bits, so here the write succeeds.
  if (::geteuid() == 0) {
    // root writes anyway; the report is still complete.
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(is_pdf(file));
  } else {
    EXPECT_EQ(failure, "Failed to write " + file.string() + ": Permission denied");
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(ReportCommand, RefusesMissingOrMistypedArgumentsBeforeDoingAnything) {
  const std::string file = (dir_ / "report.pdf").string();
  struct Case {
    json payload;
    std::string failure;
  };
  json without_serial = args(file);
  without_serial.erase("serialNumber");
  json without_hardware = args(file);
  without_hardware.erase("hardwareRevision");
  json numeric_path = args(file);
  // A number where a string is expected, so the argument's type check fails rather than its
  // presence check.
  numeric_path["path"] = 5;
  json null_firmware = args(file);
  null_firmware["firmwareRevision"] = nullptr;
  const Case cases[] = {
      {without_serial,
       "invalid args `serialNumber` for command `generate_calibration_report`: command "
       "generate_calibration_report missing required key serialNumber"},
      {without_hardware,
       "invalid args `hardwareRevision` for command `generate_calibration_report`: command "
       "generate_calibration_report missing required key hardwareRevision"},
      {numeric_path,
       "invalid args `path` for command `generate_calibration_report`: invalid type: integer `5`, "
       "expected a string"},
      {null_firmware,
       "invalid args `firmwareRevision` for command `generate_calibration_report`: invalid type: "
       "null, expected a string"},
      {json::array(),
       "invalid args `path` for command `generate_calibration_report`: command "
       "generate_calibration_report missing required key path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.payload), c.failure) << c.payload.dump();
    // No case creates the file: all four arguments are read before any report work starts.
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(ReportCommand, WritesSeveralReportsAtOnce) {
  constexpr int reports = 4;
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < reports; ++i) {
    // Four handler calls run on separate threads at the same time, each with its own file name and
    // serial.
    running.push_back(std::async(std::launch::async, [this, i] {
      return call(args((dir_ / ("report-" + std::to_string(i) + ".pdf")).string(), "SERIAL-" + std::to_string(i)));
    }));
  }
  for (auto& r : running) {
    ASSERT_EQ(r.wait_for(300s), std::future_status::ready);
    EXPECT_EQ(r.get(), "");
  }
  for (int i = 0; i < reports; ++i) {
    const fs::path file = dir_ / ("report-" + std::to_string(i) + ".pdf");
    ASSERT_TRUE(is_pdf(file)) << file;
    EXPECT_EQ(test::pdf_info(file).pages, 5) << file;
    // Only page 1 is read. Finding no other report's serial there shows that the concurrent
    // reports did not mix their contents.
    const std::string text = test::pdf_layout_text(file, 1);
    EXPECT_NE(text.find("SERIAL-" + std::to_string(i)), std::string::npos) << file;
    for (int j = 0; j < reports; ++j) {
      if (j != i) {
        EXPECT_EQ(text.find("SERIAL-" + std::to_string(j)), std::string::npos) << file;
      }
    }
  }
}

}  // namespace
}  // namespace qm
