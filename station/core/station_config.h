// The station's configuration: from a TOML file, or from command-line
// options for quick use, checked before anything is sent.
//
// The file's keys (every key but station, image.path and one [[slot]] is
// optional; a key not listed here is refused, so a misspelt one is noticed):
//
//   station = "line1-st3"             # the station id, in every record
//
//   [image]
//   path = "firmware.hex"             # relative to the file's folder
//   sha256 = "64 hex digits"          # the pin; without it records say pinned: false
//
//   [log]
//   folder = "log"                    # relative to the file's folder; default "."
//   per = "day"                       # "day" or "lot": one file per day or per lot
//   lot = "L0042"                     # required when per = "lot"
//
//   [backup]
//   enabled = false                   # 56 KiB per unit adds up on a line
//   folder = "backups"                # default "<log folder>/backups"
//
//   [boot_check]
//   time_limit_ms = 30000             # after 'E', until the application answers
//   icmp = true                       # ICMP echo
//   snmp = false                      # SNMP sysDescr, logged as the running version
//   community = "public"
//   expect_version = "PELK app 2.1"   # sysDescr must hold it (with * or ?: match it whole); needs snmp
//   (icmp and snmp both off is refused: the check would prove nothing)
//
//   [stop]
//   slot_consecutive_fails = 3        # halts the slot; 0 = never
//   station_consecutive_fails = 5     # halts the station; 0 = never
//
//   [presence]
//   answers = 3                       # answers needed ...
//   window_ms = 600                   # ... within this window to call a unit present
//   probe_interval_ms = 200           # between probes
//   leave_silence_ms = 3000           # silence after the boot check that means "left"
//
//   [units]
//   reflash = false                   # false: skip units that already hold the image
//   expect = 0                        # units expected (0 = no target)
//   attempts_per_mac = 2              # automatic attempts per unit
//   require_serial = false            # true: a unit is not erased until its serial is in
//
//   [[slot]]                          # one table per fixture
//   name = "A"                        # unique, also the key that acknowledges it
//   interface = "eth1"
//   address = "192.168.15.20"         # a strict dotted quad of one device
//   power_off = "relay 1 off"         # optional, run by the station's shell
//   power_on = "relay 1 on"           # optional; both or neither
//   power_time_limit_ms = 10000
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_record.h"

namespace pelk::station {

struct SlotConfig {
  std::string name;
  std::string interface;
  std::string address;     // the dotted quad as given
  std::uint32_t addr = 0;  // network byte order
  std::string powerOff;    // empty: no power commands
  std::string powerOn;
  int powerTimeLimitMs = 10000;

  bool HasPower() const { return !powerOff.empty() && !powerOn.empty(); }
};

enum class LogSplit { PerDay, PerLot };

struct BootCheckConfig {
  int timeLimitMs = 30000;
  bool icmp = true;
  bool snmp = false;
  std::string community = "public";
  std::string expectVersion;  // empty: any running version
};

struct StopRules {
  int slotConsecutiveFails = 3;     // 0: never
  int stationConsecutiveFails = 5;  // 0: never
};

struct PresenceConfig {
  int answersNeeded = 3;
  int windowMs = 600;
  int probeIntervalMs = 200;
  int leaveSilenceMs = 3000;
};

struct StationConfig {
  std::string stationId;
  std::vector<SlotConfig> slots;
  std::string imagePath;
  std::string pinnedSha256;  // lowercase hex; empty: not pinned
  std::string logFolder = ".";
  LogSplit logSplit = LogSplit::PerDay;
  std::string lot;
  bool backups = false;
  std::string backupFolder;  // empty: "<log folder>/backups"
  BootCheckConfig bootCheck;
  StopRules stop;
  PresenceConfig presence;
  bool reflash = false;
  int expect = 0;
  int attemptsPerMac = 2;
  bool requireSerial = false;
  // Of the effective configuration: the file's bytes, and the command
  // line's overrides when there are any (EffectiveConfigSha256).
  std::string configSha256;
  std::vector<ConfigOverride> overrides;  // the command-line options that changed the file's settings
  bool pinOverridden = false;             // --override-pin: the file's pinned image was replaced
};

// Reads and checks a configuration file. False with *error, one line naming
// the file, the line and the key, when it cannot be read or is wrong.
bool ReadStationConfig(const std::string &path, StationConfig *config, std::string *error);
// The same for a file's text (fileName in the texts).
bool ParseStationConfig(const std::string &text, const std::string &fileName, StationConfig *config,
                        std::string *error);

// The command line's values, as the option parser left them. Fields left
// empty (or negative) keep what *config already holds, so the options can
// stand alone or adjust a file.
struct StationOptions {
  std::string firmware;             // the image path
  std::vector<std::string> slots;   // --slot NAME=IFACE/ADDRESS; replace the file's slots
  std::string sha256;               // --sha256
  std::string stationId;            // --station
  std::string logFolder;            // --log-folder
  std::string lot;                  // --lot: one file per lot
  std::string backupFolder;         // --backup-folder (turns backups on)
  bool backups = false;             // --backup
  bool reflash = false;             // --reflash
  int expect = -1;                  // --expect N
  int bootTimeLimitMs = -1;         // --boot-time-limit
  bool snmp = false;                // --snmp
};

// Applies the options to *config and checks the result as a file is
// checked. False with *error naming the option. Without a file or --station
// the station id stays empty: the caller puts the host's name there.
bool ApplyStationOptions(const StationOptions &options, StationConfig *config, std::string *error);

// Hex digits A-F as a-f, the form pins are compared in.
std::string LowercaseHex(std::string text);

// "NAME=IFACE/ADDRESS" into *slot; false with *error.
bool ParseSlotOption(const std::string &text, SlotConfig *slot, std::string *error);

}  // namespace pelk::station
