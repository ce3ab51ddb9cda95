#pragma once
// What native code may do with the running application from any thread.
#include <string>

#include "shell/json.hpp"
#include "shell/state_store.hpp"

namespace shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every page. Only queues the delivery: safe while holding any lock.
  virtual void emit(const std::string& event, const json& payload) = 0;
  virtual StateStore& states() = 0;

  template <class T>
  T& state() {
    return states().get<T>();
  }
};

}  // namespace shell
