// The records of the station's production log, as plain structs: the one
// definition of what the station and its slots record. The log turns them
// into JSON (record_json.h); nothing here knows of JSON, so the station's
// decisions compile without it. Every record carries schema,
// seq, kind, station, host and tool_version; the kinds are station_start,
// unit_start, unit, power, ack, halt, resume and station_stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelk::station {

// Raised when a field is added, removed or changes its meaning or type.
// 2: unit_start, power, ack and resume; overrides and pin_overridden; a
// unit's final_attempt; the result "aborted"; config_sha256 of the
// effective configuration. 3: a unit's start_seq.
constexpr int kLogSchema = 3;

// Who writes the records: the same in every record of one station process.
struct StationIdentity {
  std::string station;      // the station id of the configuration
  std::string host;         // the computer's name
  std::string toolVersion;  // pelk's version
};

struct ImageInfo {
  std::string name;           // the firmware file's name
  std::uint64_t size = 0;     // bytes of flashed content
  std::string sha256;         // of the file's bytes, what a pin is checked against
  std::string contentSha256;  // of the flashed content
  bool pinned = false;        // sha256 was checked against a configured pin
  bool pinOverridden = false;  // --override-pin: a command-line image or pin replaced the configuration's
};

// A command-line option that changed the configuration, as given:
// {"--slot", "A=eth1/192.168.15.20"}, {"--reflash", ""}, {"FIRMWARE", "other.hex"}.
struct ConfigOverride {
  std::string option;
  std::string value;  // empty for a flag -> null
};

// What one run of the station flashes and with which configuration: the
// same in each of its records.
struct RunFacts {
  ImageInfo image;
  // Of the effective configuration (station_setup.h); empty only in tests -> null.
  std::string configSha256;
  std::vector<ConfigOverride> overrides;
};

struct SlotInfo {
  std::string name;
  std::string interface;
  std::string address;
};

struct StationStart {
  std::int64_t timeUtcMs = 0;  // wall clock, milliseconds since 1970 UTC
  RunFacts run;
  std::vector<SlotInfo> slots;
  std::string lot;             // empty: the log is kept per day -> null
};

// Aborted: the operator stopped the station during the unit (a second
// Ctrl-C); it counts in neither the yield nor the stop rules.
enum class UnitResult { Pass, Fail, Skipped, Aborted };

struct BackupInfo {
  std::string path;
  std::string sha256;
};

// The unit in a slot, as every record of it names it.
struct UnitIdentity {
  std::string slot;
  std::string interface;
  std::string address;
  std::optional<std::string> mac;     // none when the unit is not on the link (routed)
  std::string macSource;              // how the MAC or presence was learnt, e.g. "arp", "icmp", "query"
  std::optional<std::string> serial;  // typed or scanned in, when given
};

// Written and synced before a unit's erase: a station that dies in the
// middle of the unit leaves this behind, and its next start reports the
// unit as a fail (step "crash").
struct UnitStart {
  std::int64_t timeUtcMs = 0;
  UnitIdentity unit;
  RunFacts run;
  int attempt = 1;
  std::int64_t seq = 0;  // read back from the log: the record's seq; unused when written
};

struct UnitRecord {
  UnitIdentity unit;
  RunFacts run;
  UnitResult result = UnitResult::Fail;
  std::string step;                   // the last step reached; for a fail the one that failed
  std::optional<std::string> error;   // none on a pass or skip
  int attempt = 1;                    // 1 for a MAC's first automatic attempt
  bool finalAttempt = true;           // the unit's last attempt: only this one counts
  std::int64_t startedUtcMs = 0;      // wall clock, milliseconds since 1970 UTC
  std::int64_t finishedUtcMs = 0;
  std::int64_t durationMs = 0;        // from the monotonic clock, not finished - started
  bool clockSynced = false;           // the wall clock was synchronised when the unit started
  std::uint64_t requests = 0;
  std::uint64_t retransmissions = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t eraseRounds = 0;
  std::optional<BackupInfo> backup;
  std::optional<std::string> runningVersion;  // the application's sysDescr, when asked for
  // The seq of this attempt's own unit_start (in its file or the day
  // before's): none when the attempt wrote none (a check that failed, a skip).
  std::optional<std::int64_t> startSeq;
};

// A slot's power command ran (the power cycle before a silent unit's retry):
// its output is kept here, never shown on the station's standard output.
struct PowerRecord {
  std::int64_t timeUtcMs = 0;
  std::string slot;
  std::string power;    // "off" or "on"
  std::string command;
  int exitCode = 0;     // nonzero also when it was killed at its time limit
  std::string output;   // standard output and error, the first 4 KiB
  bool outputTruncated = false;
};

// Who gave an acknowledgement or a resume.
enum class AckSource { Keyboard, Window, AckFile };

// A slot's latched fail or halt released by the operator.
struct Acknowledgement {
  std::int64_t timeUtcMs = 0;
  std::string slot;
  std::string released;               // "fail" or "halt"
  std::optional<std::string> mac;     // the failed unit's, when known
  std::optional<std::string> serial;
  std::string reason;                 // the halt's reason, or the fail's error
  AckSource source = AckSource::Keyboard;
};

struct Halt {
  std::int64_t timeUtcMs = 0;
  std::string slot;    // empty: the whole station halts -> null
  std::string reason;
};

// The station's halt released by the operator.
struct Resume {
  std::int64_t timeUtcMs = 0;
  std::string reason;  // the halt's
  AckSource source = AckSource::Keyboard;
};

struct StationStop {
  std::int64_t timeUtcMs = 0;
  std::string reason;  // e.g. "drained", "aborted", "once"
  // The counts of the lot or day at the stop.
  int pass = 0;
  int fail = 0;
  int skipped = 0;
  int aborted = 0;
};

using LogRecord =
    std::variant<StationStart, UnitStart, UnitRecord, PowerRecord, Acknowledgement, Halt, Resume, StationStop>;

// "pass", "fail", "skipped", "aborted"
const char *UnitResultName(UnitResult result);
std::optional<UnitResult> UnitResultNamed(const std::string &name);
// "keyboard", "window", "ack_file"
const char *AckSourceName(AckSource source);

// The fail that the next start records for a unit_start left without its
// unit record: step "crash", its final attempt, at the start's time.
UnitRecord CrashedUnit(const UnitStart &start);

// "2026-12-16T12:34:56.789Z"
std::string FormatUtc(std::int64_t utcMs);
// The inverse of FormatUtc; nullopt for any other text.
std::optional<std::int64_t> ParseUtc(const std::string &text);
// "2026-12-16", the UTC day of a time.
std::string UtcDate(std::int64_t utcMs);
// The wall clock now, milliseconds since 1970 UTC.
std::int64_t UtcNowMs();

}  // namespace pelk::station
