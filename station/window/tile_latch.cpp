#include "tile_latch.h"

namespace pelk::stationgui {

using station::SlotState;

bool TileLatch::Take(const station::SlotSnapshot &slot) {
  const station::SlotView &view = slot.view;
  engineState_ = view.state;
  halted_ = view.state == SlotState::Halted;
  const bool failedUnderHalt = halted_ && !view.mac.empty() && !slot.lastError.empty();
  bool newlyLatched = false;
  if (view.state == SlotState::Fail || failedUnderHalt) {
    // Another MAC failing in the same slot is another unit: its own latch.
    newlyLatched = !failLatched_ || view.mac != failedMac_;
    if (newlyLatched) acknowledging_ = false;
    failLatched_ = true;
    failedMac_ = view.mac;
  } else if (view.state == SlotState::Halted) {
    // A halt over a latched fail keeps it; the engine clears both at once.
  } else {
    failLatched_ = false;
    failedMac_.clear();
    acknowledging_ = false;
  }
  if (!MayAcknowledge()) acknowledging_ = false;
  return newlyLatched;
}

void TileLatch::Acknowledged() {
  if (MayAcknowledge()) acknowledging_ = true;
}

SlotState TileLatch::Shown() const {
  if (failLatched_) return SlotState::Fail;
  return engineState_;
}

}  // namespace pelk::stationgui
