#pragma once
// A connected BK2831E multimeter: its subsystems over one SCPI transport.
#include <memory>

#include <boost/asio/serial_port.hpp>

#include "bk2831e/parsing.hpp"
#include "bk2831e/subsystems.hpp"
#include "bk2831e/transport.hpp"

namespace bk2831e {

inline constexpr unsigned baud_rate = 38400;

class Bk2831eClient {
 public:
  // Runs the opening steps and the identity query on an open port. Throws Bk2831eError; the port is
  // closed then.
  static std::unique_ptr<Bk2831eClient> connect(boost::asio::serial_port port, ScpiTimings timings = {});

  // Selects the function unless the meter already measures it.
  void set_function(MeasurementFunction function);
  // The reading; the meter's underflow answer is asked again, up to three fetches in all.
  double fetch();

 private:
  explicit Bk2831eClient(std::shared_ptr<ScpiTransport> transport);

  std::shared_ptr<ScpiTransport> transport_;

 public:
  ScpiSubsystem voltage_dc;
  ScpiSubsystem voltage_ac;
  ScpiSubsystem current_dc;
  ScpiSubsystem current_ac;
  ScpiSubsystem resistance;
  ScpiSubsystem frequency;
  ScpiSubsystem period;
  ScpiSubsystem display;
  ScpiSubsystem instrument;
};

}  // namespace bk2831e
