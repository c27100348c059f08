// pelk-sim's command line.
//
// The per-device options (--flash, --block-size, --fault ...) set what every
// device gets. --addr alone serves one device there (any address when it is
// missing); --devices N serves N devices on consecutive addresses from --addr;
// each --device ADDR[,key=value...] changes the device at ADDR, or adds one,
// with the same settings as keys (fault= adds a fault to the shared ones).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"
#include "fault_plan.h"
#include "pelk/protocol.h"
#include "snmp_agent.h"

namespace pelk::sim {

// One device as it is served, with its own files, seed and faults. The file
// names have {addr} replaced by the device's address.
struct DeviceSetup {
  std::string addr;       // empty: any (only when it is the one device)
  std::string flashFile;  // loaded at start when it exists
  std::string saveFile;   // saved on 'E' and at exit; defaults to flashFile
  std::string logFile;    // request log; "-" for stdout; shared logs get the address first
  std::string delaysFile; // the delay the faults added, written at exit
  std::uint32_t seed = 0;
  DeviceConfig device;
  std::vector<Fault> faults;
};

constexpr unsigned kMaxDevices = 1024;

struct SimOptions {
  std::string bindAddr;     // empty: any
  std::uint16_t appPort = kRebootPort;
  std::uint16_t bootPort = kBootloaderPort;
  std::uint16_t snmpPort = kSnmpPort;
  // The namespace's kernel answers ping only while the (one) device's
  // application runs.
  bool pingFollowsState = false;
  std::string foreignAddr;  // for foreign faults
  std::string readyFile;
  // What every device gets unless its --device says otherwise.
  std::string flashFile;
  std::string saveFile;
  std::string logFile;
  std::string delaysFile;
  std::uint32_t seed = 0;   // device i (from 0) gets seed + i
  DeviceConfig device;
  std::vector<Fault> faults;
  unsigned deviceCount = 0;  // --devices; 0 when not given
  std::vector<DeviceSetup> devices;  // the devices to serve, in order
  bool help = false;
};

// False with *error on an unknown option or a bad value.
bool ParseOptions(int argc, const char *const *argv, SimOptions *options, std::string *error);

std::string HelpText();

}  // namespace pelk::sim
