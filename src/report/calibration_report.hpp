#pragma once
// The whole job of one report: render it in memory, then write it. Nothing is written when rendering
// fails. Safe to run on several threads at once.
#include <string>

#include "report_inputs.hpp"

namespace qm::report {

// Throws ReportError with the command's failure text.
void generate_calibration_report(const std::string& path, const ReportInputs& inputs);

}  // namespace qm::report
