#pragma once
// The shared firmware transfer state: one slot holding the cancellation token of the transfer started
// most recently, or nothing. The lock is held only to swap or inspect the slot.
#include <mutex>
#include <optional>
#include <stop_token>

namespace qm {

struct FirmwareUploadState {
  std::mutex mutex;
  std::optional<std::stop_source> slot;
};

// Puts a clone of a fresh token into the slot and returns the transfer's own handle. Cancel reaches only
// the newest transfer: one started earlier runs on to its end, its token simply dropped from the slot.
std::stop_source register_transfer(FirmwareUploadState& state);

// Empties the slot only while it still holds this transfer's own token; a newer transfer's token stays.
void end_transfer(FirmwareUploadState& state, const std::stop_source& own);

// Takes the token out of the slot and cancels it; nothing happens when the slot is empty.
void cancel_transfer(FirmwareUploadState& state);

// One transfer's hold on the slot: registers on construction, ends the transfer on every way out.
class TransferRegistration {
 public:
  explicit TransferRegistration(FirmwareUploadState& state) : state_(state), own_(register_transfer(state)) {}
  ~TransferRegistration() { end_transfer(state_, own_); }
  TransferRegistration(const TransferRegistration&) = delete;
  TransferRegistration& operator=(const TransferRegistration&) = delete;

  std::stop_token token() const { return own_.get_token(); }

 private:
  FirmwareUploadState& state_;
  std::stop_source own_;
};

}  // namespace qm
