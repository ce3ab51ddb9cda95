/*
 * Registers the calibration report command and runs it. The handler reads four string arguments,
 * adds today's local date, then hands the whole report to runtime::blocking and waits for its
 * outcome. Any failure becomes a CommandError, and that error's text is what the caller sees.
 */
#include "report_commands.hpp"

#include <exception>

#include "calibration_report.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "local_date.hpp"
#include "report_error.hpp"

namespace qm {
namespace {

json generate_calibration_report(CommandContext& c) {
  const std::string path = c.args.text("path");
  report::ReportInputs inputs;
  inputs.serial_number = c.args.text("serialNumber");
  inputs.firmware_revision = c.args.text("firmwareRevision");
  inputs.hardware_revision = c.args.text("hardwareRevision");
  inputs.date = report::local_date_today();

  try {
    // The lambda captures path and inputs by value, so the job works on its own copies.
    runtime::blocking([path, inputs] { report::generate_calibration_report(path, inputs); });
  } catch (const report::ReportError& e) {
    log_error("calibration test report {} failed: {}", path, e.what());
    // The ReportError text goes to the caller unchanged, e.g. "Failed to write <path>: File too
    // large".
    throw CommandError(e.what());
  } catch (const std::exception& e) {
    // The job never produced a result: the pool went away at shut-down, or it died unexpectedly.
    log_error("calibration test report task failed: {}", e.what());
    throw CommandError(std::string("Report generation task failed: ") + e.what());
  }
  log_info("calibration test report written to {}", path);
  // Resolves with null; the written file is the only result.
  return nullptr;
}

}  // namespace

void register_report_commands(CommandTable& table) {
  table.add("generate_calibration_report", CommandKind::Asynchronous, generate_calibration_report);
}

}  // namespace qm
