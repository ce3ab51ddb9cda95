#pragma once
// The four values that vary between reports; everything else in the report is fixed text.
#include <string>

namespace qm::report {

struct ReportInputs {
  std::string serial_number;
  std::string firmware_revision;
  std::string hardware_revision;
  std::string date;  // "%d/%m/%Y" in the computer's local time zone
};

}  // namespace qm::report
