/*
 * Chains the two report steps: render_report_pdf's bytes go whole to write_report_file at path.
 */
#include "calibration_report.hpp"

#include "report_file.hpp"
#include "report_pdf.hpp"

namespace qm::report {

void generate_calibration_report(const std::string& path, const ReportInputs& inputs) {
  const std::string pdf = render_report_pdf(inputs);
  write_report_file(path, pdf);
}

}  // namespace qm::report
