#pragma once
// Writes finished report bytes to the path the user chose.
#include <string>
#include <string_view>

namespace qm::report {

// Creates the file or replaces its contents. Throws ReportError "Failed to write <path>: <OS error>".
void write_report_file(const std::string& path, std::string_view bytes);

}  // namespace qm::report
