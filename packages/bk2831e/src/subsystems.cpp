/*
 * Turns each subsystem call into one SCPI line, the subsystem's prefix followed by the header, and
 * hands it to the shared transport. Queries go through its retrying query, and settings through
 * send_setting with a settle pause taken from the transport's timings.
 */
#include "bk2831e/subsystems.hpp"

namespace bk2831e {
namespace {

std::string_view on_off(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

ScpiSubsystem::ScpiSubsystem(std::shared_ptr<ScpiTransport> transport, std::string prefix)
    : transport_(std::move(transport)), prefix_(std::move(prefix)) {}

std::string ScpiSubsystem::query(std::string_view header) {
  return transport_->query_with_retries(prefix_ + std::string(header));
}

void ScpiSubsystem::send(std::string_view header, std::chrono::milliseconds settle_pause) {
  transport_->send_setting(prefix_ + std::string(header), settle_pause);
}

void ScpiSubsystem::set_nplc(const RangeValue& value) {
  send(":NPLC " + value.text(), transport_->timings().setting_settle);
}

void ScpiSubsystem::set_auto_range(bool enabled) {
  send(":RANG:AUTO " + std::string(on_off(enabled)), transport_->timings().setting_settle);
}

// A range change waits the longer range_settle rather than setting_settle before the next command
// goes out. The value is written in shortest fixed form, so 0.2 is sent as ":RANG 0.2".
void ScpiSubsystem::set_range(double range) {
  send(":RANG " + format_scpi_number(range), transport_->timings().range_settle);
}

void ScpiSubsystem::set_display_enabled(bool enabled) {
  send(":DISP:ENAB " + std::string(on_off(enabled)), transport_->timings().setting_settle);
}

}  // namespace bk2831e
