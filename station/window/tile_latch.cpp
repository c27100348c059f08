/*
 * Folds successive snapshots into the flags a tile shows, remembering the failed unit's MAC so
 * that a second failure in the slot can be told from the first.
 */
#include "tile_latch.h"

#include "pelk/printable_text.h"

namespace pelk::stationgui {

using station::SlotState;

bool TileLatch::Take(const station::SlotSnapshot &slot) {
  const station::SlotView &view = slot.view;
  engineState_ = view.state;
  halted_ = slot.halt.halted;
  haltReason_ = PrintableText(slot.halt.reason);
  bool newlyLatched = false;
  if (slot.failLatched) {
    // Another MAC failing in the same slot is another unit: its own latch.
    newlyLatched = !failLatched_ || view.mac != failedMac_;
    // The pending mark belonged to the previous unit's fail.
    if (newlyLatched) acknowledging_ = false;
    failLatched_ = true;
    failedMac_ = view.mac;
  } else {
    failLatched_ = false;
    failedMac_.clear();
    acknowledging_ = false;
  }
  if (!MayAcknowledge()) acknowledging_ = false;
  return newlyLatched;
}

void TileLatch::Acknowledged() {
  // Ignored when there is nothing to acknowledge.
  if (MayAcknowledge()) acknowledging_ = true;
}

SlotState TileLatch::Shown() const {
  if (failLatched_) return SlotState::Fail;
  return engineState_;
}

}  // namespace pelk::stationgui
