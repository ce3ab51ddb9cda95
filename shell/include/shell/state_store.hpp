#pragma once
// The managed-state store: one shared value per type, registered at start and kept for the process.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace shell {

class StateStore {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // A state that was never registered is a broken invariant of the program: fatal.
  template <class T>
  T& get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) {
      std::fputs("state requested before it was managed\n", stderr);
      std::_Exit(1);
    }
    return *static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
