#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <system_error>

#include <boost/asio/io_context.hpp>

#include "instrument_port.hpp"
#include "serial_line/exclusive_use.hpp"

namespace qm {
namespace {

// The ports start no asynchronous work, so this context is never run; it only owns the descriptors.
boost::asio::io_context& port_context() {
  static auto* context = new boost::asio::io_context();
  return *context;
}

void check(const boost::system::error_code& ec) {
  if (ec) throw std::system_error(std::error_code(ec));
}

[[noreturn]] void throw_errno(int error) { throw std::system_error(error, std::generic_category()); }

// Raw 8N1 at the baud rate, no flow control, DTR and RTS not asserted. Throws std::system_error.
void configure(boost::asio::serial_port& port, unsigned baud) {
  using base = boost::asio::serial_port_base;
  boost::system::error_code ec;
  const int fd = port.native_handle();
  port.set_option(base::baud_rate(baud), ec);
  check(ec);
  port.set_option(base::character_size(8), ec);
  check(ec);
  port.set_option(base::parity(base::parity::none), ec);
  check(ec);
  port.set_option(base::stop_bits(base::stop_bits::one), ec);
  check(ec);
  port.set_option(base::flow_control(base::flow_control::none), ec);
  check(ec);

  // A raw line: no echo, no CR/LF translation, no XON/XOFF, reads return what is there.
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) throw_errno(errno);
  ::cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) throw_errno(errno);

  // Modem lines are best effort: pseudo-terminals and some adapters have none.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);
}

}  // namespace

boost::asio::serial_port open_instrument_port(const std::string& name, unsigned baud) {
  boost::asio::serial_port port(port_context());
  boost::system::error_code ec;
  port.open(name, ec);  // O_RDWR | O_NOCTTY | O_NONBLOCK; refuses what is not a terminal
  check(ec);
  const int fd = port.native_handle();
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  // Like a COM port, an instrument's port belongs to one connection at a time. The lock goes with the
  // descriptor and keeps out another connection of this program; the terminal's exclusive mode keeps
  // out a plain open() by any other program. The drivers end that mode before they close the port
  // (serial_line::ExclusiveUse); until the port is theirs, it is ended here on every failure.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) throw_errno(errno == EWOULDBLOCK ? EBUSY : errno);
  try {
    serial_line::begin_exclusive_use(port);
    configure(port, baud);
  } catch (...) {
    serial_line::end_exclusive_use(port);
    throw;
  }
  return port;
}

}  // namespace qm
