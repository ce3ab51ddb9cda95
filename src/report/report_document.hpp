#pragma once
// The calibration and test report of one unit: eleven numbered sections of fixed text with the
// unit's identification and the date set into them.
#include "document.hpp"
#include "report_inputs.hpp"

namespace qm::report {

inline constexpr const char* report_title = "QM4264R - Factory Calibration and Test Report";

Document build_report_document(const ReportInputs& inputs);

}  // namespace qm::report
