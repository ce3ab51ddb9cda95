#pragma once
// Fakes of the shell's call plumbing for command tests.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "patience.hpp"
#include "scratch_dir.hpp"

namespace qm::test {

// Records the one outcome of a call; wait() blocks until it arrived (bounded).
class RecordingResponder : public shell::Responder {
 public:
  void resolve(json value) override { settle(std::move(value), std::nullopt); }
  void reject(std::string text) override { settle(std::nullopt, std::move(text)); }

  bool wait(std::chrono::milliseconds limit = qm::test::patient_limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return settled_; });
  }
  int outcomes() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::optional<json> value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::optional<std::string> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void settle(std::optional<json> value, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (settled_) return;
    settled_ = true;
    value_ = std::move(value);
    error_ = std::move(error);
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool settled_ = false;
  int count_ = 0;
  std::optional<json> value_;
  std::optional<std::string> error_;
};

class FakeApp : public shell::AppHandle {
 public:
  void emit(const std::string& event, const json&) override {
    std::lock_guard lock(mutex);
    emitted.push_back(event);
  }
  shell::StateStore& states() override { return store; }

  shell::StateStore store;
  std::mutex mutex;
  std::vector<std::string> emitted;
};

inline shell::Invocation make_invocation(std::string name, shell::Payload payload,
                                         std::shared_ptr<RecordingResponder> responder = nullptr) {
  shell::Invocation inv;
  inv.name = std::move(name);
  inv.payload = std::move(payload);
  inv.responder = responder ? responder : std::make_shared<RecordingResponder>();
  return inv;
}

// Sets an environment variable for the scope of a test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qm::test
