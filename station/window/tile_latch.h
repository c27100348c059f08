// The window's side of a failed unit's latch. The engine latches a fail
// until someone acknowledges it (the tile's button, its number key, a
// scanner, or `pelk station --ack` from another shell). The tile follows
// the engine, and adds what only the window knows:
//   - a fail stays shown while the engine says it is latched (its station
//     core releases it only by its own acknowledgement), also while a halt
//     lies over it and after the halt's resume: the unit still belongs in
//     the reject bin;
//   - an acknowledgement the window sent shows as pending, never as done,
//     until the engine's next view confirms it;
//   - each newly latched fail is told once (the failure sound).
#pragma once

#include <string>

#include "station_snapshot.h"

namespace pelk::stationgui {

class TileLatch {
 public:
  // The engine's latest snapshot of the slot. True when it latched a fail
  // that was not latched before (a new unit's, or the first seen).
  bool Take(const station::SlotSnapshot &slot);

  // A failed unit waits to go to the reject bin and be acknowledged.
  bool FailLatched() const { return failLatched_; }
  // The slot's button and key act: a latched fail, or a halted slot.
  bool MayAcknowledge() const { return failLatched_ || halted_; }
  // The window sent the acknowledgement; it shows as pending.
  void Acknowledged();
  bool Acknowledging() const { return acknowledging_; }

  // The slot halts (a stop rule, the station's halt, a duplicate address).
  bool Halted() const { return halted_; }
  const std::string &HaltReason() const { return haltReason_; }  // printable

  // The state the tile shows: Fail while a fail is latched, halted or not
  // (what to do with the unit comes first), else the engine's.
  station::SlotState Shown() const;

 private:
  station::SlotState engineState_ = station::SlotState::Empty;
  bool failLatched_ = false;
  bool halted_ = false;
  std::string haltReason_;
  bool acknowledging_ = false;
  std::string failedMac_;
};

}  // namespace pelk::stationgui
