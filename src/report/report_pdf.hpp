#pragma once
// Renders the report of one unit to PDF bytes in memory.
#include <string>

#include "report_inputs.hpp"

namespace qm::report {

// Throws ReportError: "Report compilation failed: ..." when the document cannot be laid out (fonts,
// logo), "PDF export failed: ..." when the PDF cannot be produced.
std::string render_report_pdf(const ReportInputs& inputs);

}  // namespace qm::report
