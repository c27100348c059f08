#include "wall_clock.h"

#include <sys/timex.h>

namespace pelk::station {

bool WallClockSynced() {
  struct timex state {};  // modes 0: only reads, no rights needed
  const int result = adjtimex(&state);
  return result >= 0 && result != TIME_ERROR && !(state.status & STA_UNSYNC);
}

}  // namespace pelk::station
