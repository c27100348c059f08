// What the display and the report know of one device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pelk/device_session.h"
#include "pelk/seek_probe.h"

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
  unsigned lostByOrder = 0;  // of the timeouts, reads a later read's reply showed lost at once
  // The session's waits that ran out, ms by timer name ("reply", "resend
  // gap", ...), and its requests by command letter; causes that never came
  // are left out.
  std::map<std::string, std::int64_t> waitedMs;
  std::map<std::string, unsigned> requestsByCommand;
  double seconds = 0;     // since the device's run started
  std::string error;      // printable; empty unless failed
  std::string backup;     // the backup's path; empty: none written
  bool backupSkipped = false;
  long firstDifference = -1;  // verify: the first address that differs
  SeekUse seek = SeekUse::Off;  // what the run found out about 'A' with an address, and used
  unsigned seekProbeRequests = 0;  // sent to find it out
  unsigned seekResumes = 0;        // resumes at their block's address
  // flash: the check of --skip-current and the boot check after the restart.
  bool current = false;   // the device held the image: not erased
  bool changed = false;   // the erase went out: the device's flash may differ from before
  bool booting = false;   // in the boot check, or it ended the run ("boot")
  std::optional<std::string> runningVersion;  // sysDescr after the restart, when read
};

// The step to show: "boot" for the boot check, else the session's.
inline const char *StepText(const DeviceStatus &device) {
  return device.booting ? "boot" : StepName(device.step);
}

}  // namespace pelk::app
