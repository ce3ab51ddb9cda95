/*
 * Provides byte-string helpers (CRC, hex in and out) and SupplySim, which owns a PtyPeer and a
 * register map guarded by one mutex. Bytes from the driver arrive on the peer's callback in
 * on_bytes. Each recognised request is logged, given to the current Reply, and passed through
 * LateAnswers before the result is written back. Tests change the reply, registers or late-answer
 * count and read the request log under the same lock.
 */
#pragma once
// A simulated HM310P on a pty: Modbus RTU slave 1 with a register map. It collects bytes until eight
// of them form a request with a valid CRC (sliding over garbage), then answers like the supply, unless
// a test replaces the answer.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serial_line/testing/late_answers.hpp"
#include "serial_line/testing/pty_peer.hpp"

namespace qm::test {

// CRC-16/MODBUS from a lookup table (the driver computes it bit by bit).
inline std::uint16_t sim_crc(const std::string& bytes) {
  // Built once, on the first call. Each entry is one byte run bit by bit through the same
  // shift-and-XOR as the driver, so the byte-wise lookup gives the same CRC.
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
      t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
  }();
  unsigned crc = 0xFFFF;
  for (unsigned char b : bytes) crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF];
  return static_cast<std::uint16_t>(crc);
}

inline std::string with_crc(std::string frame) {
  const std::uint16_t crc = sim_crc(frame);
  // Low byte first, the order in which RTU frames carry their CRC.
  frame += static_cast<char>(crc & 0xFF);
  frame += static_cast<char>(crc >> 8);
  return frame;
}

// "01 03 00 02" → bytes.
inline std::string hex_bytes(const std::string& hex) {
  std::string out;
  // Same parsing as the byte-vector helper in rtu_test: spaces are skipped, and a lone trailing
  // character is dropped.
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

inline std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

class SupplySim {
 public:
  struct Request {
    Clock::time_point at;
    std::string frame;  // all eight bytes
  };
  // Given a request frame, the bytes to send back. Runs under the simulator's lock.
  using Reply = std::function<std::string(const std::string& request)>;

  SupplySim() {
    // Register 0x0005 = 0x0233 gives two decimals for voltage and three each for current and
    // power. 3000 and 10000 then read as 30.0 and 10.0, and 0x0004, 0x93E0 = 300000 reads as
    // 300.0.
    registers_ = {{0x0001, 0},    {0x0002, 0},     {0x0003, 0},      {0x0004, 0},      {0x0005, 0x0233},
                  {0x0014, 3000}, {0x0015, 10000}, {0x0016, 0x0004}, {0x0017, 0x93E0}, {0x0021, 0},
                  {0x0030, 0},    {0x0031, 0},     {0x0043, 0}};
    reply_ = [this](const std::string& request) { return behave(request); };
    // Started last in the body, so the callback never sees members that are not yet set up.
    peer_.start([this](std::string_view bytes) { on_bytes(bytes); });
  }
  // Stopping the peer first keeps on_bytes from running while members are being destroyed.
  ~SupplySim() { peer_.stop(); }

  const std::string& path() const { return peer_.path(); }
  PtyPeer& peer() { return peer_; }

  void set_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  void set_register(std::uint16_t address, std::uint16_t value) {
    std::lock_guard lock(mutex_);
    registers_[address] = value;
  }
  std::uint16_t register_value(std::uint16_t address) const {
    std::lock_guard lock(mutex_);
    auto it = registers_.find(address);
    // Uses find, so reading an unknown address returns 0 without adding it to the map.
    return it == registers_.end() ? 0 : it->second;
  }
  std::vector<std::string> request_hex() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(to_hex(r.frame));
    return out;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Answers the next `count` requests late (late_answers.hpp).
  void answer_late(std::size_t count) {
    std::lock_guard lock(mutex_);
    late_.hold_next(count);
  }
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = qm::test::patient_limit) {
    // The predicate takes the mutex on every poll through request_count.
    return peer_.wait_until([&] { return request_count() >= count; }, limit);
  }

  // The supply's own answer: registers read and written, exception 01 for anything else.
  std::string behave(const std::string& request) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(request[i]); };
    // Requests for any other slave get no bytes back, as a silent bus would.
    if (byte(0) != 1) return {};
    const unsigned function = byte(1);
    const auto address = static_cast<std::uint16_t>(byte(2) << 8 | byte(3));
    const auto operand = static_cast<std::uint16_t>(byte(4) << 8 | byte(5));
    // Counts outside 1 to 125 fall through to exception 1. Reading uses operator[], so unknown
    // addresses are added with value 0, and address + i wraps at 16 bits.
    if (function == 0x03 && operand >= 1 && operand <= 125) {
      std::string reply = {'\x01', '\x03', static_cast<char>(2 * operand)};
      for (std::uint16_t i = 0; i < operand; ++i) {
        const std::uint16_t v = registers_[static_cast<std::uint16_t>(address + i)];
        reply += static_cast<char>(v >> 8);
        reply += static_cast<char>(v & 0xFF);
      }
      return with_crc(reply);
    }
    if (function == 0x06) {
      registers_[address] = operand;
      // A single-register write is answered by echoing the request, CRC included.
      return request;
    }
    return with_crc(std::string{'\x01', static_cast<char>(function | 0x80), '\x01'});
  }

 private:
  void on_bytes(std::string_view bytes) {
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      buffer_ += bytes;
      // Only 8-byte requests are recognised. On a bad CRC one byte is dropped and the window
      // slides, so leading garbage is skipped.
      while (buffer_.size() >= 8) {
        const std::string frame = buffer_.substr(0, 8);
        const std::uint16_t crc = sim_crc(frame.substr(0, 6));
        if ((static_cast<unsigned char>(frame[6]) | static_cast<unsigned char>(frame[7]) << 8) != crc) {
          buffer_.erase(0, 1);
          continue;
        }
        buffer_.erase(0, 8);
        requests_.push_back({Clock::now(), frame});
        // Several requests arriving in one chunk have their answers joined and sent in one write.
        answer += late_.pass(reply_(frame));
      }
    }
    // Written outside the lock, so a slow write never blocks tests that read state.
    if (!answer.empty()) peer_.write(answer);
  }

  PtyPeer peer_;
  mutable std::mutex mutex_;
  Reply reply_;
  std::string buffer_;
  std::vector<Request> requests_;
  std::map<std::uint16_t, std::uint16_t> registers_;
  LateAnswers late_;
};

}  // namespace qm::test
