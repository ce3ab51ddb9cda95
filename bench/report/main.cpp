// Time and memory of generating calibration test reports:
//   bench_report [reports] [output folder]
// prints the first report (fonts and caches cold), the median of the rest, the PDF size beside its goal,
// the peak resident memory, and the time of four reports written at once.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "calibration_report.hpp"
#include "local_date.hpp"
#include "report_pdf.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// On Linux ru_maxrss is in KiB and is the process's peak so far, so it includes the four
// concurrent reports.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads the current size, not the peak: the number after the six-character "VmRSS:" label, so
// "VmRSS:   51200 kB" gives 51200. Returns -1 when the line is absent.
long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 2 reports, so the warm set after the first is never empty; the default is 20.
  const int reports = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  const std::filesystem::path out = argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "qm-bench-report";
  std::filesystem::create_directories(out);
  // Fixed inputs give every report the same content, so times and sizes compare.
  const qm::report::ReportInputs inputs{"2401000000042", "0.4.1", "v2", qm::report::local_date_today()};

  const long rss_start = current_rss_kib();
  std::vector<double> times;
  std::size_t pdf_bytes = 0;
  for (int i = 0; i < reports; ++i) {
    const auto start = Clock::now();
    // Each serial report overwrites the same file, so pdf_bytes ends as the last report's size.
    const std::string path = (out / "report.pdf").string();
    qm::report::generate_calibration_report(path, inputs);
    times.push_back(ms_since(start));
    pdf_bytes = std::filesystem::file_size(path);
  }
  const long rss_after_serial = current_rss_kib();
  // Drops the first, cold run. For an even count the printed median is the upper middle value.
  std::vector<double> warm(times.begin() + 1, times.end());
  std::sort(warm.begin(), warm.end());

  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Each thread writes its own file and only reads the shared inputs. The timing spans from
    // starting the first thread to joining the last.
    threads.emplace_back([&, i] {
      qm::report::generate_calibration_report((out / ("report-" + std::to_string(i) + ".pdf")).string(), inputs);
    });
  }
  for (auto& t : threads) t.join();
  const double four_at_once = ms_since(start);

  std::printf("report: first (cold) %.1f ms\n", times.front());
  std::printf("report: median of %zu warm %.1f ms (min %.1f, max %.1f)\n", warm.size(), warm[warm.size() / 2],
              warm.front(), warm.back());
  std::printf("report: four at once %.1f ms\n", four_at_once);
  constexpr std::size_t size_goal = 50 * 1024;
  std::printf("report: PDF size %zu bytes (goal under %zu: %s)\n", pdf_bytes, size_goal,
              pdf_bytes < size_goal ? "met" : "not met");
  std::printf("report: resident memory %ld KiB at start, %ld KiB after %d reports; peak %ld KiB\n", rss_start,
              rss_after_serial, reports, peak_rss_kib());
  // Removes the whole folder, even one named on the command line.
  std::filesystem::remove_all(out);
  return 0;
}
