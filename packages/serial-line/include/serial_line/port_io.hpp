#pragma once
// Timed reads and writes on an open serial port. The descriptor is non-blocking; every wait is a poll,
// so a wait that ends without data never swallows bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/asio/serial_port.hpp>

namespace serial_line {

// Puts the descriptor into non-blocking mode, which every call below relies on; throws std::system_error.
void make_non_blocking(boost::asio::serial_port& port);

// Returns the bytes already there at once; otherwise waits at most `wait` for the first one and returns
// 0 when none came. A hung-up port (the other end gone) throws std::system_error instead of returning 0,
// so callers never spin on it.
std::size_t read_within(boost::asio::serial_port& port, std::span<std::uint8_t> buffer, std::chrono::milliseconds wait);

// Writes every byte, waiting at most `limit` in all for room; throws std::system_error.
void write_all(boost::asio::serial_port& port, std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit);

enum class Queue { Input, Output, Both };
// Discards what the driver holds in the chosen buffers; throws std::system_error.
void purge(boost::asio::serial_port& port, Queue queue);

// Waits until every byte written has left the port; throws std::system_error. Purging the output
// instead would throw away what has not been sent yet.
void drain_output(boost::asio::serial_port& port);

}  // namespace serial_line
