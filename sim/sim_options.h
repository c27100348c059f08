// pelk-sim's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"
#include "fault_plan.h"

namespace pelk::sim {

struct SimOptions {
  std::string bindAddr;     // empty: any
  std::uint16_t appPort = 1200;
  std::uint16_t bootPort = 3000;
  std::string foreignAddr;  // for foreign faults
  std::string flashFile;    // loaded at start when it exists
  std::string saveFile;     // saved on 'E' and at exit; defaults to flashFile
  std::string logFile;      // request log; "-" for stdout
  std::string readyFile;
  std::uint32_t seed = 0;
  DeviceConfig device;
  std::vector<Fault> faults;
  bool help = false;
};

// False with *error on an unknown option or a bad value.
bool ParseOptions(int argc, const char *const *argv, SimOptions *options, std::string *error);

const char *HelpText();

}  // namespace pelk::sim
