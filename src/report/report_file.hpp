#pragma once
// Writes finished report bytes to the path the user chose.
#include <string>
#include <string_view>

namespace qm::report {

// Creates the file or replaces it whole: a failed write leaves an earlier file at the path untouched.
// Throws ReportError "Failed to write <path>: <OS error>".
void write_report_file(const std::string& path, std::string_view bytes);

}  // namespace qm::report
