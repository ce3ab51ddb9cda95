#pragma once
// Opening an instrument's serial port: raw 8N1 at the instrument's baud rate, no flow control, DTR and
// RTS not asserted, exclusive to this process.
#include <string>

#include <boost/asio/serial_port.hpp>

namespace qm {

// Throws std::system_error with the system's error; the port is closed then. The port comes in the
// terminal's exclusive mode: whoever keeps it holds a serial_line::ExclusiveUse beside it.
boost::asio::serial_port open_instrument_port(const std::string& name, unsigned baud);

}  // namespace qm
