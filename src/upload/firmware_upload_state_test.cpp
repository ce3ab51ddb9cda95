// The transfer slot: the newest transfer's token, cleared only by its own transfer.
#include "firmware_upload_state.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

// b's registration takes over the slot without stopping a. Ending a leaves b's token in place, and
// the cancel then reaches only b and empties the slot.
TEST(FirmwareUploadState, ANewTransferTakesOverTheSlotWithoutCancellingTheOlder) {
  FirmwareUploadState state;
  std::stop_source a = register_transfer(state);
  std::stop_source b = register_transfer(state);
  ASSERT_TRUE(state.slot);
  EXPECT_TRUE(*state.slot == b);
  EXPECT_FALSE(a.stop_requested());

  end_transfer(state, a);  // the older transfer ends: B's token stays
  ASSERT_TRUE(state.slot);
  EXPECT_TRUE(*state.slot == b);

  cancel_transfer(state);
  EXPECT_TRUE(b.stop_requested());
  EXPECT_FALSE(a.stop_requested());
  EXPECT_FALSE(state.slot);
}

TEST(FirmwareUploadState, EndingEmptiesTheSlotItStillHolds) {
  FirmwareUploadState state;
  {
    // The destructor at the end of this block ends the transfer with the token still in the slot,
    // so the slot is emptied.
    TransferRegistration registration(state);
    EXPECT_TRUE(state.slot);
    EXPECT_FALSE(registration.token().stop_requested());
  }
  EXPECT_FALSE(state.slot);
}

TEST(FirmwareUploadState, CancelOfAnEmptySlotDoesNothing) {
  FirmwareUploadState state;
  cancel_transfer(state);
  EXPECT_FALSE(state.slot);
}

TEST(FirmwareUploadState, ACancelledTransferEndsWithoutTouchingANewerOne) {
  FirmwareUploadState state;
  std::stop_source a = register_transfer(state);
  // The cancel removes a's token, so a later end_transfer for a compares against b's token, finds
  // it different and leaves it.
  cancel_transfer(state);
  std::stop_source b = register_transfer(state);
  end_transfer(state, a);
  ASSERT_TRUE(state.slot);
  EXPECT_TRUE(*state.slot == b);
  EXPECT_TRUE(a.stop_requested());
  EXPECT_FALSE(b.stop_requested());
}

}  // namespace
}  // namespace qm
