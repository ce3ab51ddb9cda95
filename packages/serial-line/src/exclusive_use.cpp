/*
 * Switches the terminal's exclusive mode with the TIOCEXCL and TIOCNXCL ioctls on the port's
 * descriptor.
 */
#include "serial_line/exclusive_use.hpp"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <system_error>

namespace serial_line {

void begin_exclusive_use(boost::asio::serial_port& port) {
  if (::ioctl(port.native_handle(), TIOCEXCL) != 0) throw std::system_error(errno, std::generic_category());
}

void end_exclusive_use(boost::asio::serial_port& port) noexcept {
  // The ioctl result is ignored, since this runs noexcept during teardown.
  if (port.is_open()) ::ioctl(port.native_handle(), TIOCNXCL);
}

}  // namespace serial_line
