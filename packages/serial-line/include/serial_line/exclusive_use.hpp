#pragma once
// A serial port for one connection only. The terminal's exclusive mode (TIOCEXCL) refuses every other
// open() of the port, root's too unless it has CAP_SYS_ADMIN. The mode belongs to the terminal, not to
// the descriptor: it outlives the close while anything else holds the terminal open (the master of a
// pty, a bridge), and would then refuse the next connection. So it is ended before the port closes.
#include <boost/asio/serial_port.hpp>

namespace serial_line {

// Throws std::system_error.
void begin_exclusive_use(boost::asio::serial_port& port);

// Best effort; a closed port is left alone.
void end_exclusive_use(boost::asio::serial_port& port) noexcept;

// Held beside a port, declared after it, so that the exclusive mode ends before the port closes, also
// when the holder's constructor fails after this member was built.
class ExclusiveUse {
 public:
  explicit ExclusiveUse(boost::asio::serial_port& port) noexcept : port_(port) {}
  ~ExclusiveUse() { end_exclusive_use(port_); }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

 private:
  boost::asio::serial_port& port_;
};

}  // namespace serial_line
