/*
 * Stands in for the shell's call plumbing. FakeApp keeps emitted event names in a list, guarded by
 * its mutex, and hands out its own StateStore, which tests fill before they dispatch.
 * make_invocation builds an Invocation and adds a RecordingResponder when the caller gives none.
 * ScopedEnv sets or unsets an environment variable for one scope and puts back the earlier state
 * when that scope ends.
 */
#pragma once
// Fakes of the shell's call plumbing for command tests.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "patience.hpp"
#include "recording_responder.hpp"
#include "scratch_dir.hpp"

namespace qm::test {

class FakeApp : public shell::AppHandle {
 public:
  // Keeps only the event name and drops the payload.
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
    // Saves any earlier value first. If the variable was unset, old_ stays empty, so the
    // destructor unsets it again rather than setting it to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value unsets the variable for the scope.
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
