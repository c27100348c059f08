// pelk's command line: the subcommand, its firmware file, the device
// addresses and the options, parsed with CLI11.
#pragma once

#include <string>
#include <vector>

#include "diag/snmp_message.h"
#include "pelk/device_session.h"
#include "station_command.h"

namespace pelk::app {

struct PelkOptions {
  SessionJob job = SessionJob::Flash;
  std::string firmware;                 // flash, verify
  std::vector<std::string> addresses;   // as given on the command line
  std::string devicesFile;              // --devices; empty: none
  std::string backupDir;                // --backup-dir; empty: the current directory
  bool noBackup = false;                // --no-backup (flash)
  bool json = false;                    // --json
  int retries = -1;                     // --retries; -1: the session's default
  int timeoutMs = -1;                   // --timeout; -1: the session's (inventory: its own) default
  bool seek = true;                     // --seek auto (true) or off: 'A' with an address where proven
  std::string community = diag::kSnmpDefaultCommunity;  // --community: SNMP's read community
  // flash: the boot check after the restart, and what it must see.
  bool skipCurrent = false;             // --skip-current: a device holding the image is not erased
  bool bootCheck = false;               // --boot-check: ICMP echo after the restart
  bool snmp = false;                    // --snmp: also sysDescr after the restart
  bool expectVersionGiven = false;      // --expect-version TEXT
  std::string expectVersion;
  int bootTimeLimitMs = 30000;          // --boot-time-limit
  bool inventory = false;               // `pelk inventory`: job, firmware and backups unused
  bool station = false;                 // `pelk station`: the rest above is unused
  StationCommand stationCommand;
};

struct ParseOutcome {
  bool run = false;  // false: end now with status
  int status = 0;    // 0 after --help or --version, 1 after a refused command line
  std::string out;   // help or version text for standard output
  std::string err;   // what was wrong, for standard error
};

// args[0] is the invocation name.
ParseOutcome ParseArguments(const std::vector<std::string> &args, PelkOptions *options);

// The session's policy with --retries and --timeout applied.
SessionPolicy PolicyFor(const PelkOptions &options);

// Whether flash checks that the application starts after the restart: asked
// for with --boot-check, and by every option that needs it.
bool WantsBootCheck(const PelkOptions &options);

const char *JobName(SessionJob job);  // "flash", "backup", "verify"

}  // namespace pelk::app
