/*
 * Builds the ReportError texts: a prefix naming the failed stage, followed by the joined messages
 * or by the path and the OS error.
 */
#include "report_error.hpp"

namespace qm::report {
namespace {

// Joins with "; " and adds no trailing separator: {"a","b"} gives "a; b", and an empty list gives
// "".
std::string joined(const std::vector<std::string>& messages) {
  std::string text;
  for (const auto& m : messages) {
    if (!text.empty()) text += "; ";
    text += m;
  }
  return text;
}

}  // namespace

ReportError compilation_failed(const std::vector<std::string>& messages) {
  return ReportError("Report compilation failed: " + joined(messages));
}

ReportError export_failed(const std::vector<std::string>& messages) {
  return ReportError("PDF export failed: " + joined(messages));
}

ReportError write_failed(const std::string& path, const std::string& os_error) {
  return ReportError("Failed to write " + path + ": " + os_error);
}

}  // namespace qm::report
