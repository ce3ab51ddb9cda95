// The report's date is the local calendar day, "%d/%m/%Y", in whatever time zone the computer is in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "local_date.hpp"
#include "report_file.hpp"
#include "report_pdf.hpp"
#include "support/pdf_probe.hpp"

namespace qm::report {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;
namespace chrono = std::chrono;

// Sets TZ for the scope of one case and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied now, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Without tzset, localtime_r could go on using the zone read before TZ changed.
    tzset();
  }
  ~ScopedTimeZone() {
    // A TZ that was absent is removed again rather than set empty, since an empty TZ is not the
    // same as none.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

struct DateCase {
  const char* tz;
  chrono::system_clock::time_point when;
  const char* expected;
};

TEST(LocalDate, IsTheCalendarDayInTheLocalTimeZone) {
  const auto march5_0500z = sys_days{chrono::year{2026} / 3 / 5} + 5h;
  const auto new_year_eve_2330z = sys_days{chrono::year{2026} / 12 / 31} + 23h + 30min;
  // POSIX zone strings count hours west of UTC as positive, so CET-1 is an hour ahead: 23:30Z on
  // 31 December is 00:30 on 1 January 2027.
  const DateCase cases[] = {
      {"UTC0", march5_0500z, "05/03/2026"},
      {"XST+10", march5_0500z, "04/03/2026"},  // ten hours behind UTC: still the evening before
      {"XST-14", march5_0500z, "05/03/2026"},
      {"CET-1", new_year_eve_2330z, "01/01/2027"},
      {"UTC0", sys_days{chrono::year{2026} / 1 / 2}, "02/01/2026"},  // two-digit day and month
      {"UTC0", sys_days{chrono::year{2028} / 2 / 29} + 12h, "29/02/2028"},
  };
  for (const DateCase& c : cases) {
    const ScopedTimeZone zone(c.tz);
    EXPECT_EQ(format_local_date(c.when), c.expected) << c.tz;
  }
}

TEST(LocalDate, TodayFollowsTheClock) {
  const ScopedTimeZone zone("UTC0");
  const auto before = format_local_date(chrono::system_clock::now());
  const auto today = local_date_today();
  const auto after = format_local_date(chrono::system_clock::now());
  // The clock may cross midnight between the readings, so either bracketing day is accepted.
  EXPECT_TRUE(today == before || today == after);
}

TEST(LocalDate, ReportMadeWhereItIsStillTheDayBeforeShowsThatDayInBothCells) {
  std::string date;
  {
    const ScopedTimeZone zone("XST+10");
    // XST+10 makes 05:00Z on 5 March 19:00 on 4 March. The zone ends before rendering, so only the
    // date string carries it.
    date = format_local_date(sys_days{chrono::year{2026} / 3 / 5} + 5h);
  }
  const test::ScratchDir scratch;
  const std::filesystem::path pdf = scratch.path() / "dated.pdf";
  write_report_file(pdf.string(), render_report_pdf(ReportInputs{"1234567890123", "0.4.1", "v1", date}));
  const std::string text = test::pdf_layout_text(pdf);
  std::vector<std::string> rows;
  // Collects every occurrence of the date, taking the text before it on its line as that row's
  // label.
  for (std::size_t at = text.find("04/03/2026"); at != std::string::npos; at = text.find("04/03/2026", at + 1)) {
    // If the match is on the first line, rfind gives npos, and npos + 1 wraps to 0, the start of
    // the text.
    const std::size_t line_start = text.rfind('\n', at) + 1;
    rows.push_back(test::squeeze_spaces(text.substr(line_start, at - line_start)));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Manufacturing Date", "Test Date"}));
}

}  // namespace
}  // namespace qm::report
