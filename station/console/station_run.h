// `pelk station`, from its parsed command line to its exit status: the
// configuration and image checked, the engine run on a worker thread, the
// operator's keys and interrupts carried to it from the main thread.
#pragma once

#include "station_command.h"

namespace pelk::app {

// Status 0, 2 or 1 as the engine's (station_engine.h); an acknowledgement
// request: 0 once written, 1 when it cannot be.
int RunStation(const StationCommand &command);

}  // namespace pelk::app
