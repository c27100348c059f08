// The one way the station counts units, for its stop rules, both front
// ends' headers, the log's tally at a restart and the station_stop record:
// a unit counts once, by its final attempt. An earlier attempt counts for
// nothing, and an operator's abort is neither a pass nor a fail: it counts
// in neither the yield nor the target.
#pragma once

#include "log_record.h"

namespace pelk::station {

struct UnitCounts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  int aborted = 0;
  int firstPass = 0;  // passed at attempt 1

  // A unit record; only a unit's final attempt counts.
  void Count(UnitResult result, int attempt, bool final);
  // Units passed, failed or skipped (an abort made nothing).
  int Units() const { return passed + failed + skipped; }
  // Percent of units passed at their first attempt, of those flashed (passed
  // or failed); -1 while there are none.
  double FirstPassYield() const;
};

}  // namespace pelk::station
