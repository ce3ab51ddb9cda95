#include "firmware_upload_state.hpp"

#include <utility>

namespace qm {

std::stop_source register_transfer(FirmwareUploadState& state) {
  std::stop_source own;
  std::optional<std::stop_source> previous;
  {
    std::lock_guard lock(state.mutex);
    previous = std::exchange(state.slot, own);
  }
  return own;  // the older transfer's handle goes here, after the lock; that transfer is left running
}

void end_transfer(FirmwareUploadState& state, const std::stop_source& own) {
  std::lock_guard lock(state.mutex);
  // Two handles are equal exactly when they share one token.
  if (state.slot && *state.slot == own) state.slot.reset();
}

void cancel_transfer(FirmwareUploadState& state) {
  std::optional<std::stop_source> taken;
  {
    std::lock_guard lock(state.mutex);
    taken = std::exchange(state.slot, std::nullopt);
  }
  if (taken) taken->request_stop();
}

}  // namespace qm
