// The station's counters and stop rules, without I/O: units' results and
// the log's health go in; halts for a slot or the whole station come out.
//
// - Counters: units passed, failed and skipped (a unit counts once, by its
//   last attempt), the first-pass yield (units that passed at their first
//   attempt, of the units that passed or failed), units per hour since the
//   first unit started, and the target given by --expect.
// - N failed units in a row in one slot halt that slot (a fixture fault);
//   N in a row across the station halt the station. A pass or a skip ends a
//   row. 0 turns a rule off.
// - A record that cannot be written, or a disk nearly full, halts the
//   station before the next unit: no record, no flash.
// - A halt takes no new unit and lasts until it is acknowledged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log_record.h"
#include "station_config.h"

namespace pelk::station {

struct StationCounts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  int firstPass = 0;  // passed at attempt 1
  int expect = 0;     // 0: no target

  int Units() const { return passed + failed + skipped; }
  // Percent of units passed at their first attempt, of those flashed (passed
  // or failed); -1 while there are none.
  double FirstPassYield() const;
};

struct StationHalt {
  bool halted = false;
  std::string reason;
};

class StationRules {
 public:
  StationRules(StopRules rules, std::size_t slots, int expect);

  // A unit record was written. unitDone: the unit's last attempt.
  // Returns the slot's halt reason when this record makes the slot halt,
  // else an empty text (the station's own halt is in StationHalted()).
  std::string OnUnitRecord(std::size_t slot, UnitResult result, int attempt, bool unitDone,
                           std::int64_t startedMs);
  // A record could not be written; or the disk is nearly full.
  void OnLogFailure(const std::string &error);
  void OnDiskNearlyFull(const std::string &what);
  // The --json-lines reader is too far behind, or its stream failed: the
  // reason as the stream gives it.
  void OnStreamProblem(const std::string &reason);

  // Counters rebuilt from the log at start (the same records, in order).
  void Restore(const StationCounts &counts);

  // No unit may start in this slot while the slot or the station halts.
  bool MayStartUnit(std::size_t slot) const;
  const StationHalt &StationHalted() const { return station_; }
  const StationHalt &SlotHalted(std::size_t slot) const { return slots_.at(slot).halt; }

  // The operator's acknowledgement; a slot's also resets its row of fails.
  void AcknowledgeStation();
  void AcknowledgeSlot(std::size_t slot);

  const StationCounts &Counts() const { return counts_; }
  // Units done per hour from the first unit's start until nowMs; -1 before
  // a minute has passed.
  double UnitsPerHour(std::int64_t nowMs) const;
  // --expect reached.
  bool ExpectReached() const { return counts_.expect > 0 && counts_.Units() >= counts_.expect; }

 private:
  struct Slot {
    int failsInRow = 0;
    StationHalt halt;
  };

  StopRules rules_;
  std::vector<Slot> slots_;
  StationHalt station_;
  int stationFailsInRow_ = 0;
  StationCounts counts_;
  int unitsSinceStart_ = 0;
  std::int64_t firstStartMs_ = -1;
};

}  // namespace pelk::station
