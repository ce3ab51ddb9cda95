/*
 * Performs the timed port I/O on the raw descriptor. Every wait goes through poll against an
 * absolute steady-clock deadline, and interrupted calls are retried. A hang-up or error condition
 * becomes EIO, so callers get an exception instead of an endless run of zero-byte reads.
 * make_non_blocking must run first, because read and write here count on EAGAIN instead of
 * blocking.
 */
#include "serial_line/port_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace serial_line {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(int error) { throw std::system_error(error, std::generic_category()); }

// Polls for `events` until the deadline. Returns the revents, 0 on time-out.
short wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // Rounding up means a deadline 0.3 ms away still polls for 1 ms rather than 0. A deadline
    // already passed polls with 0, which checks once without waiting.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (rc > 0) return p.revents;
    if (rc == 0) return 0;
    // An interrupted poll loops and recomputes what is left of the same deadline, so signals never
    // lengthen the wait.
    if (errno != EINTR) throw_errno(errno);
  }
}

}  // namespace

void make_non_blocking(boost::asio::serial_port& port) {
  const int fd = port.native_handle();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_errno(errno);
}

std::size_t read_within(boost::asio::serial_port& port, std::span<std::uint8_t> buffer,
                        std::chrono::milliseconds wait) {
  const int fd = port.native_handle();
  const short revents = wait_for(fd, POLLIN, Clock::now() + wait);
  if (revents == 0) return 0;
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) throw_errno(EIO);  // end of file: a terminal reads so once it has hung up
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // poll reported the descriptor ready only through a hang-up or error flag, with no bytes to
      // read. Throwing keeps a caller's read loop from spinning on a dead port.
      if (revents & (POLLHUP | POLLERR | POLLNVAL)) throw_errno(EIO);
      return 0;
    }
    throw_errno(errno);
  }
}

void write_all(boost::asio::serial_port& port, std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit) {
  const int fd = port.native_handle();
  // One deadline covers the whole write; each wait for room gets only what remains of limit.
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw_errno(errno);
    const short revents = wait_for(fd, POLLOUT, deadline);
    // No room came before the deadline, so the write fails with ETIMEDOUT, possibly after part of
    // the bytes were already written.
    if (revents == 0) throw_errno(ETIMEDOUT);
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) throw_errno(EIO);
  }
}

void purge(boost::asio::serial_port& port, Queue queue) {
  const int selector = queue == Queue::Input ? TCIFLUSH : queue == Queue::Output ? TCOFLUSH : TCIOFLUSH;
  if (::tcflush(port.native_handle(), selector) != 0) throw_errno(errno);
}

void drain_output(boost::asio::serial_port& port) {
  while (::tcdrain(port.native_handle()) != 0) {
    if (errno != EINTR) throw_errno(errno);
  }
}

}  // namespace serial_line
