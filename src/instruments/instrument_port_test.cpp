/*
 * Checks open_instrument_port against pseudo-terminals. Each Pty hands the function a slave path
 * while the test keeps the master to read back the line settings and to feed bytes in. The tests
 * cover raw 8N1 settings at three baud rates, bytes passing untranslated, the port being refused
 * to a second open while held and released afterwards (also after a failed open), and the error
 * texts for a missing path and a file that is no terminal. open_error holds the port as the
 * drivers do and returns the exception's text or "no error".
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "instrument_port.hpp"
#include "serial_line/exclusive_use.hpp"
#include "support/patience.hpp"

using qm::open_instrument_port;

namespace {

struct Pty {
  Pty() {
    int slave = -1;
    char name[128] = {};
    ::openpty(&master, &slave, name, nullptr, nullptr);
    // The slave is closed at once; its path can still be opened while the master stays open, and
    // ~Pty closes the master.
    path = name;
    ::close(slave);
  }
  ~Pty() { ::close(master); }
  // Master and slave share one set of line settings, so reading them through the master shows what
  // the function set on the slave.
  termios settings() const {
    termios t{};
    ::tcgetattr(master, &t);
    return t;
  }
  int master = -1;
  std::string path;
};

std::string open_error(const std::string& path) {
  try {
    auto port = open_instrument_port(path, 9600);
    serial_line::ExclusiveUse exclusive_use(port);  // held the way the drivers hold it
  } catch (const std::system_error& e) {
    // The tests compare this text with the system's message for the error number.
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(InstrumentPort, RawEightNOneAtEachBaudRate) {
  struct Case {
    unsigned baud;
    speed_t speed;
  };
  for (const auto& c : std::vector<Case>{{9600, B9600}, {38400, B38400}, {115200, B115200}}) {
    Pty pty;
    // Start from a cooked line, as a terminal is left by default.
    termios cooked = pty.settings();
    // Every flag the function must clear is set first, so the checks below cannot pass on the
    // pseudo-terminal's own defaults.
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL | IXON | IXOFF;
    cooked.c_oflag |= OPOST | ONLCR;
    ::tcsetattr(pty.master, TCSANOW, &cooked);

    auto port = open_instrument_port(pty.path, c.baud);
    const termios t = pty.settings();
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.baud;
    EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.baud;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | INPCK | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The descriptor must not be inherited by programs this process starts.
    EXPECT_NE(::fcntl(port.native_handle(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(InstrumentPort, BytesPassUntranslated) {
  Pty pty;
  auto port = open_instrument_port(pty.path, 115200);
  // Line-end, flow-control and interrupt characters, plus NUL and 0xff; the explicit length keeps
  // the embedded NUL.
  const std::string bytes("\r\n\x11\x13\x03\x7f\x00\xff", 8);
  ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()), 8);
  std::string got(16, '\0');
  ssize_t n = -1;
  // With VMIN and VTIME at 0 the read returns at once, with nothing until the bytes have crossed,
  // so it is retried.
  EXPECT_TRUE(qm::test::eventually([&] {
    n = ::read(port.native_handle(), got.data(), got.size());
    return n > 0;
  }));
  // A failed read leaves n at -1; clamping it to 0 keeps substr valid.
  EXPECT_EQ(got.substr(0, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), bytes);
}

// Asks the terminal through a fresh descriptor. A refused open leaves exclusive at -1, which
// counts as exclusive, since exclusive mode refuses such opens.
bool exclusive_mode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  int exclusive = -1;
  if (fd >= 0) {
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    ::close(fd);
  }
  return exclusive != 0;
}

TEST(InstrumentPort, OnePortOneConnection) {
  Pty pty;
  {
    auto port = open_instrument_port(pty.path, 9600);
    // Held the way the drivers hold it.
    serial_line::ExclusiveUse exclusive_use(port);
    // A second open while the first is held is refused as busy.
    EXPECT_EQ(open_error(pty.path), "Device or resource busy");
    EXPECT_TRUE(exclusive_mode(pty.path));
  }
  EXPECT_EQ(open_error(pty.path), "no error");
  // Closed, the port is left as it was found: a terminal in exclusive mode would refuse every later
  // open by a user without CAP_SYS_ADMIN, while the same process went on fine.
  EXPECT_FALSE(exclusive_mode(pty.path));

  // An open that fails after the mode was set leaves it unset too.
  try {
    // The mode is set before the baud rate is tried, so this failure exercises the path that ends
    // the mode again.
    open_instrument_port(pty.path, 12345);
    ADD_FAILURE() << "a baud rate the terminal does not know was taken";
  } catch (const std::system_error&) {
  }
  EXPECT_FALSE(exclusive_mode(pty.path));
}

TEST(InstrumentPort, SystemErrors) {
  EXPECT_EQ(open_error("/dev/ttyUSB-none"), "No such file or directory");
  // A regular file: the open itself succeeds, but the terminal calls on it fail. The process id
  // keeps parallel runs apart.
  const auto file = std::filesystem::temp_directory_path() / ("qm-not-a-tty-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  EXPECT_EQ(open_error(file.string()), "Inappropriate ioctl for device");
  std::filesystem::remove(file);
}
