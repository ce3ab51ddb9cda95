#pragma once
// Objects that native code hands to a page by number (an update download, an HTTP request, a line
// reader); the page releases them with "plugin:resources|close". Safe from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

class ResourceTable {
 public:
  template <class T>
  std::uint32_t add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_id_++;
    resources_.emplace(id, Entry{std::move(resource), std::type_index(typeid(T))});
    return id;
  }

  // The resource with the id, or nullptr when there is none or it is of another kind: a page may pass
  // the id of one plug-in's object to another plug-in.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    if (it == resources_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }

  // False when no resource has the id.
  bool close(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return resources_.erase(id) > 0;
  }

 private:
  struct Entry {
    std::shared_ptr<void> object;
    std::type_index type;
  };
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::unordered_map<std::uint32_t, Entry> resources_;
};

}  // namespace shell
