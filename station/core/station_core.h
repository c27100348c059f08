// What the station as a whole decides, without I/O, in one place for the
// console and the window alike: the counts, the stop rules, halts,
// latched fails and the operator's acknowledgements. Each slot machine
// keeps its unit's cycle; the core says whether a slot may take a new unit.
//
// - A unit's final failed attempt latches its fail. Only that fail's own
//   acknowledgement releases it: a halt, a resume or another slot's
//   acknowledgement never does. While it is latched its slot shows FAIL
//   and takes no new unit.
// - A slot halts by a stop rule or on its machine's word (a duplicate
//   address); the station halts by its stop rule or when the log cannot be
//   written or its disk is nearly full (no record, no flash). A halt takes
//   no new unit; a unit in progress finishes first.
// - Acknowledging a slot releases its latched fail if it has one, else its
//   halt; resuming releases the station's halt only. A slot halt that
//   fires while the station halts stays after the resume.
// - The counts follow unit_counts.h: a unit counts once, by its final
//   attempt; at a restart they start from the log's tally, counted alike.
//
// The engine hands over every record written and every command, and
// carries out PopAction's actions in order (halts and acknowledgements to
// log and tell, latches to release in the slot machines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "log_record.h"
#include "slot_machine.h"
#include "station_config.h"
#include "station_rules.h"

namespace pelk::station {

struct CoreAction {
  enum class Kind {
    HaltSlot,     // log and tell the slot's halt (`reason`)
    HaltStation,  // log and tell the station's halt (`reason`)
    ReleaseFail,  // the slot's latched fail was acknowledged: its machine lets the unit go
    ReleaseHalt,  // the slot's halt was acknowledged
    Resume,       // the station's halt was acknowledged
  };
  Kind kind = Kind::HaltSlot;
  std::size_t slot = 0;
  std::string reason;  // the halt's; ReleaseFail: the fail's error
  // ReleaseFail: the released unit.
  std::optional<std::string> mac, serial;
};

class StationCore {
 public:
  StationCore(StopRules rules, std::size_t slots, int expect);

  // The counts of the log's units at start (the log's tally).
  void Restore(const UnitCounts &fromLog);

  // A unit record was written for slot (startedMs: the attempt's start, on
  // the monotonic clock).
  void OnUnitRecord(std::size_t slot, const UnitRecord &record, std::int64_t startedMs);
  // The slot machine halted its slot (a duplicate address).
  void HaltSlot(std::size_t slot, const std::string &reason);
  // A record could not be written (or the log cannot take one); the disk is nearly full.
  void OnLogFailure(const std::string &error);
  void OnDiskNearlyFull(const std::string &what);
  // The --json-lines reader is too far behind, or its stream failed: the
  // reason as the stream gives it.
  void OnStreamProblem(const std::string &reason);

  // The operator: a slot's key, button or --ack; the station's r, banner or
  // --ack-station. False when there was nothing to acknowledge.
  bool Acknowledge(std::size_t slot);
  bool Resume();

  // Whether the slot may take a new unit.
  bool MayStartUnit(std::size_t slot) const;
  bool FailLatched(std::size_t slot) const { return slots_.at(slot).latched; }
  const StationHalt &SlotHalted(std::size_t slot) const { return slots_.at(slot).halt; }
  const StationHalt &StationHalted() const { return station_; }
  // The halt over the slot: its own, else the station's as "station halted: REASON".
  StationHalt HaltOver(std::size_t slot) const;
  // What the slot shows: its machine's view, with a latched fail shown as
  // FAIL whatever halts over it, and a halt over a slot with no unit in
  // progress.
  SlotView Shown(std::size_t slot, const SlotView &machine) const;

  const StationCounts &Counts() const { return counts_; }
  // Units done per hour from the first unit's start until nowMs; -1 before
  // a minute has passed.
  double UnitsPerHour(std::int64_t nowMs) const;
  bool ExpectReached() const { return counts_.expect > 0 && counts_.Units() >= counts_.expect; }

  bool PopAction(CoreAction *action);

 private:
  struct Slot {
    bool latched = false;
    UnitIdentity latchedUnit;
    std::string latchedError;
    StationHalt halt;
  };
  void HaltStation(const std::string &reason);
  void Push(CoreAction::Kind kind, std::size_t slot, const std::string &reason);

  StationRules rules_;
  std::vector<Slot> slots_;
  StationHalt station_;
  StationCounts counts_;
  int unitsSinceStart_ = 0;
  std::int64_t firstStartMs_ = -1;
  std::deque<CoreAction> actions_;
};

}  // namespace pelk::station
