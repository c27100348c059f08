// pelk-sim's event loop: the sockets, the request log, delayed replies,
// saving the flash, and a clean stop on SIGTERM, SIGINT or SIGHUP.
#pragma once

#include "sim_options.h"

namespace pelk::sim {

// Runs until a stop signal; returns the process exit status.
int RunServer(const SimOptions &options);

}  // namespace pelk::sim
