// Whether the system's wall clock is synchronised (NTP and the like), as the
// unit records' clock_synced tells: a record's UTC times are only as good as
// the clock they were read from.
#pragma once

namespace pelk::station {

// False when the system says it is not, and when it cannot be told.
bool WallClockSynced();

}  // namespace pelk::station
