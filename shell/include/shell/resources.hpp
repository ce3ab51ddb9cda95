#pragma once
// Objects that native code hands to a page by number (an update download, for example); the page
// releases them with "plugin:resources|close". Safe from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace shell {

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource) {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_id_++;
    resources_.emplace(id, std::move(resource));
    return id;
  }

  template <class T>
  std::shared_ptr<T> get(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    return it == resources_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // False when no resource has the id.
  bool close(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return resources_.erase(id) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::unordered_map<std::uint32_t, std::shared_ptr<void>> resources_;
};

}  // namespace shell
