// A program for the report's tests: writes one report to the path given, then ends the way the
// application does: its exit hook for the report runs, then the process ends at once, without static
// destructors or exit handlers.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "report/calibration_report.hpp"
#include "report/temporary_font_folder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: report_exit_probe <report.pdf>\n", stderr);
    return 2;
  }
  try {
    qm::report::generate_calibration_report(argv[1], {"7305519000042", "0.5.0", "v2", "04/03/2026"});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    qm::report::remove_temporary_font_folder();
    std::_Exit(1);
  }
  qm::report::remove_temporary_font_folder();
  std::fflush(nullptr);
  std::_Exit(0);
}
