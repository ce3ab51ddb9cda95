/*
 * Builds the multimeter client on one shared SCPI transport: every subsystem handle is given the
 * same transport, so all exchanges go through one port. connect opens the line and requires a
 * non-blank identity before handing the client back. A reply that fails to parse marks the
 * transport out of step, so the next exchange first brings the line back in step.
 */
#include "bk2831e/client.hpp"

#include <thread>

#include "bk2831e/error.hpp"
#include "serial_line/text.hpp"

namespace bk2831e {

Bk2831eClient::Bk2831eClient(std::shared_ptr<ScpiTransport> transport)
    : transport_(transport),
      voltage_dc(transport, ":VOLT:DC"),
      voltage_ac(transport, ":VOLT:AC"),
      current_dc(transport, ":CURR:DC"),
      current_ac(transport, ":CURR:AC"),
      resistance(transport, ":RES"),
      frequency(transport, ":FREQ"),
      period(transport, ":PER"),
      display(transport, ""),
      instrument(transport, "") {}

std::unique_ptr<Bk2831eClient> Bk2831eClient::connect(boost::asio::serial_port port, ScpiTimings timings) {
  auto transport = std::make_shared<ScpiTransport>(std::move(port), timings);
  std::unique_ptr<Bk2831eClient> client(new Bk2831eClient(transport));
  transport->open();
  const std::string identity = transport->identify();
  if (serial_line::trim(identity).empty()) throw Bk2831eError::protocol("*IDN?", "empty identity response");
  return client;
}

void Bk2831eClient::set_function(MeasurementFunction function) {
  const std::string reply = instrument.query(":FUNC?");
  const auto current = parse_function_reply(reply);
  if (!current) {
    transport_->mark_out_of_step();
    throw Bk2831eError::parse("measurement function", reply);
  }
  if (*current == function) return;
  instrument.send(":FUNC " + std::string(scpi_name(function)), transport_->timings().setting_settle);
}

double Bk2831eClient::fetch() {
  // fetches counts attempts. An underflow reply on the first or second fetch pauses and asks
  // again, and on the third it is rethrown as the Parse error. Any other unparsable reply marks
  // the line out of step and is rethrown at once.
  for (int fetches = 1;; ++fetches) {
    const std::string reply = instrument.query(":FETC?");
    try {
      return parse_scpi_number("fetch", reply);
    } catch (const Bk2831eError&) {
      if (!is_ftoa_underflow_reply(reply)) {
        transport_->mark_out_of_step();
        throw;
      }
      if (fetches >= 3) throw;
    }
    std::this_thread::sleep_for(transport_->timings().underflow_pause);
  }
}

}  // namespace bk2831e
