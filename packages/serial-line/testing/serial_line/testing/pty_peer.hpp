#pragma once
// The far end of a pseudo-terminal pair, standing in for an instrument: the code under test opens the
// slave path like a serial port, the simulated instrument reads and writes the master. A reader thread
// hands every chunk received to the simulator; every chunk is logged with a monotonic time stamp.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "patience.hpp"

namespace qm::test {

using Clock = std::chrono::steady_clock;

class PtyPeer {
 public:
  // Called on the reader thread with each chunk the code under test wrote.
  using OnBytes = std::function<void(std::string_view)>;

  struct Chunk {
    Clock::time_point at;
    std::string bytes;
  };

  PtyPeer() {
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    // Only the code under test holds the slave open, so closing it is seen here as a hang-up.
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~PtyPeer() {
    stop();
    if (master_ >= 0) ::close(master_);
  }

  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& path() const { return path_; }

  void start(OnBytes on_bytes) {
    on_bytes_ = std::move(on_bytes);
    running_ = true;
    reader_ = std::thread([this] { read_loop(); });
  }

  void stop() {
    running_ = false;
    if (reader_.joinable()) reader_.join();
    std::vector<std::thread> later;
    {
      std::lock_guard lock(mutex_);
      later.swap(later_);
    }
    for (auto& t : later) t.join();
  }

  // Sends bytes after a delay, from a thread of its own (joined by stop()).
  void write_later(std::chrono::milliseconds delay, std::string bytes) {
    std::lock_guard lock(mutex_);
    later_.emplace_back([this, delay, bytes = std::move(bytes)] {
      std::this_thread::sleep_for(delay);
      write(bytes);
    });
  }

  // Sends bytes once `go` is ready and the delay has passed after that, from a thread of its own (joined
  // by stop(), so the test must make `go` ready).
  void write_when(std::shared_future<void> go, std::chrono::milliseconds delay, std::string bytes) {
    std::lock_guard lock(mutex_);
    later_.emplace_back([this, go = std::move(go), delay, bytes = std::move(bytes)] {
      go.wait();
      std::this_thread::sleep_for(delay);
      write(bytes);
    });
  }

  // Sends bytes to the code under test, as the instrument would.
  void write(std::string_view bytes) {
    std::lock_guard lock(write_mutex_);
    if (master_ < 0) return;
    {
      std::lock_guard log_lock(mutex_);
      sent_.push_back({Clock::now(), std::string(bytes)});
    }
    while (!bytes.empty()) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        return;
      }
    }
  }

  // Unplugs the instrument: the master goes away, the slave end is hung up.
  void hang_up() {
    stop();
    std::lock_guard lock(write_mutex_);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // True when nobody holds the slave open (the code under test closed its port).
  bool slave_closed() const {
    if (master_ < 0) return true;
    pollfd p{master_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
  }

  // The slave's line settings, as the code under test left them.
  termios slave_termios() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }

  std::vector<Chunk> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<Chunk> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::string received_bytes() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& c : received_) all += c.bytes;
    return all;
  }

  // Waits, at most `limit`, until `done` holds; checked after each received chunk and every 5 ms.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = patient_limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(wait_mutex_);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void read_loop() {
    char buffer[4096];
    while (running_) {
      pollfd p{master_, POLLIN, 0};
      int rc = ::poll(&p, 1, 5);
      if (rc <= 0) continue;
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        // No slave open (EIO): wait for the code under test to open it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        received_.push_back({Clock::now(), std::string(chunk)});
      }
      if (on_bytes_) on_bytes_(chunk);
      changed_.notify_all();
    }
  }

  int master_ = -1;
  std::string path_;
  OnBytes on_bytes_;
  std::atomic<bool> running_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::mutex write_mutex_;
  std::mutex wait_mutex_;
  std::condition_variable changed_;
  std::vector<Chunk> received_;
  std::vector<Chunk> sent_;
  std::vector<std::thread> later_;
};

}  // namespace qm::test
