// What the display and the report know of one device.
#pragma once

#include <cstddef>
#include <string>

#include "pelk/device_session.h"

namespace pelk::app {

struct DeviceStatus {
  std::string address;
  SessionStep step = SessionStep::Reboot;
  SessionOutcome outcome = SessionOutcome::Running;
  std::size_t done = 0;   // bytes of the current step
  std::size_t total = 0;
  std::size_t bytes = 0;  // bytes of the last data step reached (read back, write, verify)
  unsigned blockSize = 0;
  unsigned requests = 0;
  unsigned retransmissions = 0;
  unsigned timeouts = 0;
  double seconds = 0;     // since the device's run started
  std::string error;      // printable; empty unless failed
  std::string backup;     // the backup's path; empty: none written
  bool backupSkipped = false;
  long firstDifference = -1;  // verify: the first address that differs
};

}  // namespace pelk::app
