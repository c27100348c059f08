// The station's stop rules, without I/O: N failed units in a row in one
// slot halt that slot (a fixture fault); N in a row across the station halt
// the station. A pass or a skip ends a row; an earlier attempt and an
// operator's abort change nothing. 0 turns a rule off. The rules say when a
// rule fires; the station core (station_core.h) decides what a halt does.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "log_record.h"
#include "station_config.h"
#include "unit_counts.h"

namespace pelk::station {

// The counts a front end shows: the station's units and the --expect target.
struct StationCounts : UnitCounts {
  int expect = 0;  // 0: no target
};

struct StationHalt {
  bool halted = false;
  std::string reason;
};

// Which rule a unit's record made fire: the reasons, empty for none.
struct RulesFired {
  std::string slot;
  std::string station;
};

class StationRules {
 public:
  StationRules(StopRules rules, std::size_t slots);

  RulesFired OnUnitRecord(std::size_t slot, UnitResult result, bool final);
  // A halt acknowledged starts its row afresh.
  void ResetSlot(std::size_t slot);
  void ResetStation();

 private:
  StopRules rules_;
  std::vector<int> slotFailsInRow_;
  int stationFailsInRow_ = 0;
};

}  // namespace pelk::station
