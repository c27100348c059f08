#include "wall_clock.h"

namespace pelk::station {

// Windows tells the time service's state only to callers with rights the
// station does not ask for: the records say the clock was not known to be
// synchronised.
bool WallClockSynced() { return false; }

}  // namespace pelk::station
