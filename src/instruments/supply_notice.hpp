#pragma once
// What the next calibration page must be told about the supply: set when its output could not be
// switched off, so it may still be on; cleared once a command has set the output again.
#include <mutex>
#include <optional>
#include <string>

namespace qm {

class SupplyNotice {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.reset();
  }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace qm
