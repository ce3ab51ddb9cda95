#pragma once
// A failed report: its text is the one the command fails with.
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::report {

class ReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Laying the document out failed (fonts, logo, text layout); nothing was exported.
ReportError compilation_failed(const std::vector<std::string>& messages);
// Turning the laid-out pages into PDF bytes failed.
ReportError export_failed(const std::vector<std::string>& messages);
// The finished PDF could not be written to the path the user chose.
ReportError write_failed(const std::string& path, const std::string& os_error);

}  // namespace qm::report
