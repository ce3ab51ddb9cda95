#pragma once
// Test doubles for discovery: the captured log (log_capture.hpp), an application that records its
// events, and a scriptable service browser.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "discovery/devices_state.hpp"
#include "discovery/service_browser.hpp"
#include "log_capture.hpp"
#include "patience.hpp"
#include "shell/app_handle.hpp"

namespace qm::test {

// ---- an application that records what it emits ----

class RecordingApp : public shell::AppHandle {
 public:
  struct Emit {
    std::string event;
    shell::json payload;
    bool list_locked = false;            // whether the device list's lock was held during the emit
    std::vector<DiscoveredDevice> list;  // the list as it stood then
  };

  explicit RecordingApp(std::shared_ptr<Qm4200DevicesState> state) : state_(std::move(state)) {}

  void emit(const std::string& event, const shell::json& payload) override {
    Emit e{event, payload, false, {}};
    // Another thread tries the lock: trying it from this thread, which may hold it, is not allowed.
    e.list_locked = !std::async(std::launch::async, [&] {
                       if (!state_->mutex.try_lock()) return false;
                       state_->mutex.unlock();
                       return true;
                     }).get();
    if (e.list_locked) e.list = state_->devices;  // safe: the lock is held by this very thread
    std::lock_guard lock(mutex_);
    emits_.push_back(std::move(e));
  }

  shell::StateStore& states() override { return store; }

  std::vector<Emit> emits() const {
    std::lock_guard lock(mutex_);
    return emits_;
  }

  shell::StateStore store;

 private:
  std::shared_ptr<Qm4200DevicesState> state_;
  mutable std::mutex mutex_;
  std::vector<Emit> emits_;
};

// ---- a service browser driven by the test ----

class FakeServiceBrowser {
 public:
  // What the discovery task owns: forwards to the fake that the test keeps.
  class Handle : public ServiceBrowser {
   public:
    explicit Handle(FakeServiceBrowser& fake) : fake_(fake) {}
    void set_address_check_interval(std::chrono::milliseconds interval) override {
      fake_.record(fmt::format("set_address_check_interval {}", interval.count()));
    }
    std::shared_ptr<EventChannel<BrowseEvent>> browse(const std::string& type) override {
      fake_.record("browse " + type);
      std::lock_guard lock(fake_.mutex_);
      if (!fake_.browse_error_.empty()) throw ServiceBrowserError(fake_.browse_error_);
      fake_.browse_ = std::make_shared<EventChannel<BrowseEvent>>();
      return fake_.browse_;
    }
    std::shared_ptr<EventChannel<DaemonEvent>> monitor() override {
      fake_.record("monitor");
      return fake_.monitor_;
    }
    void stop_browse(const std::string& type) override {
      fake_.record("stop_browse " + type);
      std::lock_guard lock(fake_.mutex_);
      if (!fake_.stop_error_.empty()) throw ServiceBrowserError(fake_.stop_error_);
      fake_.browse_->close();
    }
    void shutdown() override {
      fake_.record("shutdown");
      fake_.monitor_->close();
      std::lock_guard lock(fake_.mutex_);
      if (fake_.browse_) fake_.browse_->close();
    }

   private:
    FakeServiceBrowser& fake_;
  };

  std::shared_ptr<EventChannel<BrowseEvent>> browse_events() {
    std::lock_guard lock(mutex_);
    return browse_;
  }
  std::shared_ptr<EventChannel<DaemonEvent>> monitor_events() { return monitor_; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void fail_browse(std::string error) {
    std::lock_guard lock(mutex_);
    browse_error_ = std::move(error);
  }
  void fail_stop_browse(std::string error) {
    std::lock_guard lock(mutex_);
    stop_error_ = std::move(error);
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::shared_ptr<EventChannel<BrowseEvent>> browse_;
  std::shared_ptr<EventChannel<DaemonEvent>> monitor_ = std::make_shared<EventChannel<DaemonEvent>>();
  std::string browse_error_;
  std::string stop_error_;
};

}  // namespace qm::test
