#pragma once
// The command that writes the calibration test report of one unit as a PDF file.
#include "core/router.hpp"

namespace qm {

// generate_calibration_report {path, serialNumber, firmwareRevision, hardwareRevision} -> null
void register_report_commands(CommandTable& table);

}  // namespace qm
